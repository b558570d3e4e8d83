#pragma once
// The command-line batch modes that run one eye tool instead of the normal launch:
// "--export-eye-crops SOURCE OUTPUT" and "--rescan-eye-state FOLDER". Arguments after a flag
// are taken by position, whatever they are; a flag without enough arguments after it is
// ignored. The export is tested first.
#include <QString>
#include <QStringList>
#include <variant>

namespace BatchFlags {

struct ExportEyeCrops {
    QString sourceFolder;
    QString outputFolder;
    bool operator==(const ExportEyeCrops&) const = default;
};
struct RescanEyeState {
    QString folder;
    bool operator==(const RescanEyeState&) const = default;
};
using Mode = std::variant<std::monostate, ExportEyeCrops, RescanEyeState>;

// `arguments` as the process received them (index 0 is the program). Paths are made absolute
// against `currentDirectory`, otherwise unchanged.
Mode parse(const QStringList& arguments, const QString& currentDirectory);

// The folder a normal launch opens: the last argument when it is no option ("scripts/run
// FOLDER"); empty when there is none.
QString folderToOpen(const QStringList& arguments);

} // namespace BatchFlags

// The two eye tools behind the batch modes. Each runs to completion (it may run an event loop
// of its own), prints its progress to standard output and answers the process's exit status.
class EyeCropTools {
public:
    virtual ~EyeCropTools() = default;
    virtual int run(const QString& sourceFolder, const QString& outputFolder) = 0;
    virtual int rescanLabelledPhotos(const QString& folder) = 0;
};
