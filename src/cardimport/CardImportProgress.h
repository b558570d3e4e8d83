#pragma once
// The progress of one copy job (one source folder into one target folder), observed by the
// progress rows of the import and backup screens. Main thread only: the copy engine hands its
// updates to the main thread.
#include "platform/Observable.h"

#include <QString>
#include <optional>

class CardImportProgress : public QObject {
    Q_OBJECT

public:
    // Where the job stands; a failed stage carries the text shown to the user and equals only
    // a failed stage with the same text.
    class Stage {
    public:
        enum class Kind { failed, waiting, copying, verifying, verified, stopped };

        Stage() = default;
        static Stage failed(QString message) { return Stage(Kind::failed, std::move(message)); }
        static Stage waiting() { return Stage(Kind::waiting); }
        static Stage copying() { return Stage(Kind::copying); }
        static Stage verifying() { return Stage(Kind::verifying); }
        static Stage verified() { return Stage(Kind::verified); }
        static Stage stopped() { return Stage(Kind::stopped); }

        Kind kind() const { return m_kind; }
        // The failure's text; empty for every other stage.
        const QString& message() const { return m_message; }
        bool operator==(const Stage&) const = default;

    private:
        explicit Stage(Kind kind, QString message = {})
            : m_kind(kind)
            , m_message(std::move(message))
        {
        }
        Kind m_kind = Kind::waiting;
        QString m_message;
    };

private:
    VT_PUBLISHED(int, done, setDone, 0)
    VT_PUBLISHED(int, total, setTotal, 0)
    VT_PUBLISHED(std::optional<QString>, currentFile, setCurrentFile)
    VT_PUBLISHED(CardImportProgress::Stage, stage, setStage)

public:
    using QObject::QObject;

    // Back to the initial values, in this order: done, total, current file, stage.
    void reset();
};
