#pragma once
// The pieces the settings tabs are built from: a titled section around a rounded panel, a
// grey caption, an orange-signed warning, a switch row, the capsule switch, and a drop-down
// row drawn as a filled accent button. They keep no state: every value shown is read through
// a binding and every change is written straight through it.
#include "ui/kit/FilterToggleButton.h"
#include "ui/settings/Binding.h"

#include <QAbstractButton>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>

class QMenu;
class QVariantAnimation;
class QVBoxLayout;
class ThemedLabel;
class TransferPanel;
class TransferSectionLabel;

// A section heading above a rounded panel holding the rows, 10 px apart.
class SettingsSection : public QWidget {
    Q_OBJECT
public:
    SettingsSection(const QString& title, const std::function<void(QVBoxLayout*)>& content, QWidget* parent = nullptr);

    TransferSectionLabel* heading() const { return m_heading; }
    TransferPanel* panel() const { return m_panel; }

private:
    TransferSectionLabel* m_heading;
    TransferPanel* m_panel;
};

// Grey explanatory text, 12 px, wrapping onto as many lines as it needs.
class SettingsCaption : public QWidget {
    Q_OBJECT
public:
    explicit SettingsCaption(const QString& text, QWidget* parent = nullptr);
    ThemedLabel* label() const { return m_label; }

private:
    ThemedLabel* m_label;
};

// An orange warning sign on the first line's baseline, then grey wrapping text, 6 px apart.
class SettingsWarning : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWarning(const QString& text, QWidget* parent = nullptr);
    ThemedLabel* label() const { return m_label; }
    QWidget* sign() const { return m_sign; }

private:
    QWidget* m_sign;
    ThemedLabel* m_label;
};

// The application's capsule switch: a 42 x 22 track, filled with the accent colour and with a
// white knob at the trailing end while on; clear, with a faint outline and a grey knob at the
// leading end while off. A press flips the bound value; the knob slides over 0.15 s. Dimmed to
// 0.4 and unresponsive while disabled (also through a disabled container).
class VantelleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int trackWidth = 42;
    static constexpr int trackHeight = 22;
    static constexpr int knobSide = 16;
    static constexpr int animationMs = 150;

    explicit VantelleSwitch(Binding<bool> isOn, QWidget* parent = nullptr);

    // The bound value now.
    bool isOn() const;
    // The knob's place: 0 at the leading end, 1 at the trailing end.
    qreal knobPosition() const { return m_knob; }
    bool isAnimating() const;
    // Re-reads the bound value (without animation unless a slide is running).
    void sync();

    QSize sizeHint() const override { return { trackWidth, trackHeight }; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    Binding<bool> m_binding;
    qreal m_knob = 0;
    QVariantAnimation* m_slide;
};

// A title that wraps, at least 12 px of room, then a switch bound to the value; `help` is the
// whole row's tooltip.
class SettingsToggleRow : public QWidget {
    Q_OBJECT
public:
    SettingsToggleRow(const QString& title, Binding<bool> isOn, const QString& help, QWidget* parent = nullptr);

    ThemedLabel* titleLabel() const { return m_title; }
    VantelleSwitch* toggle() const { return m_switch; }

private:
    ThemedLabel* m_title;
    VantelleSwitch* m_switch;
};

// The face of a drop-down: a 230 x 30 accent-filled rounded rectangle with the chosen entry's
// text (white, 12 px bold, one line, shortened to fit) and an up-down chevron.
class SettingsDropdownFace : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int faceWidth = 230;
    static constexpr int faceHeight = 30;

    explicit SettingsDropdownFace(QWidget* parent = nullptr);
    // The text shown once shortened to fit the face.
    QString shownText() const;

    QSize sizeHint() const override { return { faceWidth, faceHeight }; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF textRect() const;
};

// A title, a flexible space and a drop-down of the given entries; choosing an entry writes
// the selection through the binding, even when it is the one already chosen. Options are
// handled by index here; make() binds a list of values of any type.
class SettingsDropdownRow : public QWidget {
    Q_OBJECT
public:
    SettingsDropdownRow(const QString& title, QStringList labels, Binding<int> selectedIndex, const QString& help,
                        QWidget* parent = nullptr);

    template <typename Option>
    static SettingsDropdownRow* make(const QString& title, std::vector<Option> options,
                                     const std::function<QString(const Option&)>& label, Binding<Option> selection,
                                     const QString& help, QWidget* parent = nullptr)
    {
        QStringList labels;
        for (const Option& o : options)
            labels << label(o);
        Binding<int> byIndex;
        byIndex.get = [options, get = selection.get]() {
            const Option current = get();
            for (size_t i = 0; i < options.size(); ++i) {
                if (options[i] == current)
                    return int(i);
            }
            return -1;
        };
        byIndex.set = [options, set = selection.set](const int& i) {
            if (i >= 0 && size_t(i) < options.size())
                set(options[size_t(i)]);
        };
        byIndex.observe = selection.observe;
        return new SettingsDropdownRow(title, std::move(labels), std::move(byIndex), help, parent);
    }

    QStringList labels() const { return m_labels; }
    SettingsDropdownFace* face() const { return m_face; }
    QMenu* menu() const { return m_menu; }
    ThemedLabel* titleLabel() const { return m_title; }
    // Re-reads the bound selection.
    void sync();

private:
    void rebuildMenu();

    QStringList m_labels;
    Binding<int> m_binding;
    ThemedLabel* m_title;
    SettingsDropdownFace* m_face;
    QMenu* m_menu;
};

// The sheet's text buttons: bold text on a tile of the given size, filled with the accent
// colour while active.
FilterToggleButton::Options settingsButtonOptions(const QString& text, qreal width, qreal height,
                                                  std::function<void()> action, bool isActive = false);
