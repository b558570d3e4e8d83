// Marks images of a folder in a loop, the way a user does, and says on standard output when
// each mark has started and when its writes have completed. The crash-safety test kills it
// at random moments and checks what is on disk.
//   mark_crash_child FOLDER SEED COUNT
#include "files/PersistenceGate.h"
#include "library/ImageStore.h"
#include "platform/DecoderProcess.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QRandomGenerator>
#include <cstdio>

int main(int argc, char** argv)
{
    DecoderProcess::serveIfAsked(argc, argv);
    QCoreApplication app(argc, argv);
    if (argc < 4)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QRandomGenerator rng(quint32(QByteArray(argv[2]).toUInt()));
    const int count = QByteArray(argv[3]).toInt();

    ImageStore store;
    ImageItemList items;
    for (const QString& name : QDir(folder).entryList({ "*.jpg" }, QDir::Files, QDir::Name))
        items.append(ImageItem::create(folder + '/' + name, folder));
    if (items.isEmpty())
        return 2;
    store.setCurrentFolderURL(folder);
    store.setItems(items);

    static const char* const labels[] = { "Red", "Yellow", "Green", "Blue", "Purple" };
    for (int k = 0; k < count; ++k) {
        const int i = int(rng.bounded(quint32(items.size())));
        const ImageItemPtr item = store.items().at(i);
        store.isSystemReselecting = true;
        store.setSelectedIndex(i);
        store.isSystemReselecting = false;
        std::printf("START %d %s\n", k, qPrintable(item->filename));
        std::fflush(stdout);
        switch (rng.bounded(5)) {
        case 0: store.toggleTag(); break;
        case 1: store.toggleReject(); break;
        case 2: store.setStarRating(int(rng.bounded(6))); break;
        case 3: store.setColourLabel(QString::fromLatin1(labels[rng.bounded(5)])); break;
        default: store.rotateImage(90); break;
        }
        PersistenceGate::shared().waitForPendingWrites();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        std::printf("DONE %d %s %d %d %d %s %d\n", k, qPrintable(item->filename), int(item->isTagged()),
                    int(item->isRejected()), int(item->starRating()), qPrintable(item->colourLabel().value_or("-")),
                    int(item->rotation()));
        std::fflush(stdout);
    }
    return 0;
}
