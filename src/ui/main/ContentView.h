#pragma once
// The main window's content: shown in the one window while a project is active.
//
// For now a plain list of the folder's images with their marks: arrows move the selection,
// 0–5 rate, T tags and X rejects. The grid and single-image layouts replace it.
#include <QWidget>

class AppSettings;
class ImageStore;
class KeyBindings;
class QLabel;
class QListWidget;

class ContentView : public QWidget {
    Q_OBJECT
public:
    ContentView(ImageStore& store, AppSettings& settings, KeyBindings& keyBindings, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild();
    void refreshRows();
    void followSelection();

    ImageStore& m_store;
    AppSettings& m_settings;
    KeyBindings& m_keyBindings;
    QLabel* m_header = nullptr;
    QListWidget* m_list = nullptr;
};
