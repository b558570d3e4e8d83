// Another program's sidecar gives an orientation that differs from the file's EXIF one: once the
// sidecar is read, every picture of the image on hand is of the sidecar's turn, and the views are
// told to ask again, so that the grid, the filmstrip and the single-image view agree.
#include "LoadTestHelpers.h"

#include "TestSupport.h"

#include <QImageWriter>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace loadtest;

namespace {

const QByteArray kSidecar = R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about="" xmlns:tiff="http://ns.adobe.com/tiff/1.0/" tiff:Orientation="%1"/>
 </rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>
)";

} // namespace

TEST(SidecarOrientation, ThePicturesOnHandAreOfTheSidecarsTurn)
{
    struct Case {
        const char* name;
        QString source;  // a file to copy, or empty for a JPEG made here with EXIF orientation 6
        int sidecarCode; // tiff:Orientation in the sidecar
        int rotation;    // the user turn that makes the sidecar's orientation
    };
    const Case cases[] = {
        { "made here, EXIF 6, sidecar 1", {}, 1, 270 },
        { "made here, EXIF 6, sidecar 3", {}, 3, 90 },
        { "Landscape_6, sidecar 1", vtest::fixture("jpeg/orientation/Landscape_6.jpg"), 1, 270 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString image = dir.filePath("a.jpg");
        if (c.source.isEmpty()) {
            QImage stored(120, 80, QImage::Format_RGB32); // landscape as stored; portrait under EXIF 6
            stored.fill(Qt::darkCyan);
            ASSERT_TRUE(stored.save(image, "JPEG"));
            // Exiv2 gives it the camera's orientation 6.
            const vtest::ToolResult tagged = vtest::runTool("exiv2", { "-M", "set Exif.Image.Orientation Short 6", image });
            if (tagged.exitCode != 0)
                GTEST_SKIP() << "exiv2 is needed to tag the made JPEG";
        } else if (!QFileInfo::exists(c.source)) {
            GTEST_SKIP() << "the shared fixtures are not here";
        } else {
            ASSERT_TRUE(copyFile(c.source, image));
        }
        ASSERT_TRUE(writeFile(dir.filePath("a.xmp"), QString::fromLatin1(kSidecar).arg(c.sidecarCode).toUtf8()));

        ImageStore store;
        QSignalSpy turned(&store, &ImageStore::rotationSignalChanged);
        store.loadFolder(dir.path());
        ASSERT_TRUE(waitForLoad(store));
        ASSERT_TRUE(vtest::waitUntil([&] { return !store.isLoading() && !store.isReadingMarks() && store.items().size() == 1; }));
        const ImageItemPtr item = store.items().first();
        EXPECT_EQ(item->rotation(), c.rotation);
        // The views hear of the turn and ask again.
        EXPECT_GE(turned.count(), 1);
        // No picture made at the EXIF turn (portrait) is left on the item: under the sidecar's
        // orientation the picture is landscape.
        const QImage thumbnail = item->thumbnail();
        if (!thumbnail.isNull()) {
            EXPECT_GT(thumbnail.width(), thumbnail.height()) << thumbnail.width() << "x" << thumbnail.height();
        }
        const QImage large = item->highQualityImage();
        if (!large.isNull()) {
            EXPECT_GT(large.width(), large.height());
        }
    }
}
