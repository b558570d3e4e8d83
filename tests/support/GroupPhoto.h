#pragma once
// Group photos composed from real faces, with every face's place known: the faces are found
// on photos at full size, cut with head and shoulders and pasted, scaled, in rows onto a plain
// room. For recall tests and the recall benchmark; header-only.
#include "faces/FaceDetection.h"
#include "platform/ThreadPools.h"

#include <QFileInfo>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QRectF>
#include <QString>
#include <algorithm>
#include <cmath>
#include <vector>

namespace vtest {

inline QRectF toPixels(const QRectF& normalised, const QSizeF& size)
{
    return QRectF(normalised.x() * size.width(), (1.0 - normalised.bottom()) * size.height(),
                  normalised.width() * size.width(), normalised.height() * size.height());
}

// The fixture photos whose faces are cut (in the shared fixtures' "faces" folder): frontal
// faces of four people, one with glasses, two on an old black-and-white photo.
inline QStringList stickerPhotos(const QString& facesFolder)
{
    QStringList files;
    for (const char* name : { "astronaut.png", "Issue_116.jpg", "portrait.jpg", "JVC_GR-DC2000.jpg" }) {
        const QString path = facesFolder + QLatin1Char('/') + QString::fromLatin1(name);
        if (QFileInfo::exists(path))
            files << path;
    }
    return files;
}

// A face cut from a fixture photo: the picture around it and where the face lies in it.
struct Sticker {
    QImage image;
    QRectF face;
};

inline std::vector<Sticker> stickersFrom(const FaceEngine& engine, const QStringList& files)
{
    std::vector<Sticker> stickers;
    for (const QString& path : files) {
        const QImage photo = FaceDetection::loadForDetection(path).convertToFormat(QImage::Format_ARGB32);
        if (photo.isNull())
            continue;
        // The detector itself on the photo as it is, not the tiling under test.
        for (const FaceEngine::Detection& face : engine.detect(photo.convertToFormat(QImage::Format_Grayscale8))) {
            const QRectF box = face.box;
            // Head, hair and a little of the shoulders.
            const QRectF around = box.adjusted(-0.55 * box.width(), -0.7 * box.height(), 0.55 * box.width(), 0.6 * box.height())
                                      .intersected(QRectF(photo.rect()));
            const QRect cut = around.toAlignedRect();
            stickers.push_back({ photo.copy(cut), box.translated(-cut.topLeft()) });
        }
    }
    return stickers;
}

// A plain room: a wall in a soft gradient with a few frames on it, a table across the lower
// part, and mild grain.
inline QImage room(QSize size, QRandomGenerator& random)
{
    QImage image(size, QImage::Format_ARGB32);
    QPainter p(&image);
    QLinearGradient wall(0, 0, 0, size.height());
    wall.setColorAt(0, QColor(196, 184, 160));
    wall.setColorAt(1, QColor(150, 138, 118));
    p.fillRect(image.rect(), wall);
    for (int i = 0; i < 4; ++i) {
        const QRectF frame(random.bounded(size.width()), random.bounded(size.height() / 3), size.width() / 10.0,
                           size.height() / 8.0);
        p.setPen(QPen(QColor(90, 70, 50), std::max(2.0, size.width() / 400.0)));
        p.setBrush(QColor(120 + random.bounded(60), 130, 140 + random.bounded(60)));
        p.drawRect(frame);
    }
    p.fillRect(QRectF(0, size.height() * 0.72, size.width(), size.height() * 0.28), QColor(110, 72, 44));
    p.end();
    for (int y = 0; y < size.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int n = int(random.bounded(9)) - 4;
            const QRgb c = line[x];
            line[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255), std::clamp(qBlue(c) + n, 0, 255));
        }
    }
    return image;
}

struct Group {
    QString name;
    QImage image;
    QList<QRectF> faces; // pixels
};

// `rows` rows of people, the back rows higher and their faces smaller; face widths drawn from
// [minFace, maxFace] (in the picture's pixels).
inline Group compose(const QString& name, QSize size, const QList<int>& perRow, double minFace, double maxFace,
              const std::vector<Sticker>& stickers, quint32 seed)
{
    QRandomGenerator random(seed);
    Group group { name, room(size, random), {} };
    QPainter p(&group.image);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    const int rows = int(perRow.size());
    int next = int(seed);
    for (int row = 0; row < rows; ++row) {
        const int count = perRow[row];
        // Row 0 at the back; the front row sits just above the table's edge.
        const double rowBase = size.height() * (0.45 + 0.3 * (rows == 1 ? 1.0 : double(row) / (rows - 1)));
        const double rowScale = rows == 1 ? 1.0 : 0.85 + 0.15 * double(row) / (rows - 1);
        for (int i = 0; i < count; ++i) {
            const Sticker& sticker = stickers[size_t(next++) % stickers.size()];
            const double faceWidth = (minFace + random.generateDouble() * (maxFace - minFace)) * rowScale;
            const double k = faceWidth / sticker.face.width();
            const QSizeF drawn(sticker.image.width() * k, sticker.image.height() * k);
            const double slot = size.width() / double(count);
            const double cx = slot * (i + 0.5) + (random.generateDouble() - 0.5) * slot * 0.2;
            const QRectF face(cx - sticker.face.width() * k / 2, rowBase - sticker.face.height() * k * 1.3,
                              sticker.face.width() * k, sticker.face.height() * k);
            const QPointF origin = face.topLeft() - sticker.face.topLeft() * k;
            QImage person = sticker.image.scaled(drawn.toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            if (random.bounded(2))
                person = person.mirrored(true, false);
            // A soft oval edge, so the cut leaves no rectangle behind.
            QImage mask(person.size(), QImage::Format_ARGB32);
            mask.fill(Qt::transparent);
            {
                QPainter m(&mask);
                QRadialGradient g(QPointF(person.width() / 2.0, person.height() / 2.0), person.width() / 2.0);
                g.setColorAt(0.0, Qt::black);
                g.setColorAt(0.8, Qt::black);
                g.setColorAt(1.0, Qt::transparent);
                m.setPen(Qt::NoPen);
                m.setBrush(g);
                m.scale(1.0, double(person.height()) / person.width());
                m.drawEllipse(QRectF(0, 0, person.width(), person.width()));
                m.end();
            }
            QPainter pm(&person);
            pm.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            pm.drawImage(0, 0, mask);
            pm.end();
            p.drawImage(QRectF(origin, person.size()), person);
            group.faces.append(face);
        }
    }
    p.end();
    group.image = group.image.convertToFormat(QImage::Format_RGB32);
    return group;
}

// A face counts as found when a box lies on it at about its size.
inline int countFound(const QList<QRectF>& truth, const QList<FaceTiling::DetectedFace>& found, const QSizeF& size)
{
    QList<QRectF> boxes;
    for (const FaceTiling::DetectedFace& f : found)
        boxes.append(toPixels(f.boundingBox, size));
    int hits = 0;
    for (const QRectF& face : truth) {
        for (qsizetype i = 0; i < boxes.size(); ++i) {
            const QRectF& b = boxes[i];
            const double ratio = b.width() / face.width();
            const QPointF d = b.center() - face.center();
            if (ratio > 0.5 && ratio < 2.0 && std::hypot(d.x(), d.y()) < 0.5 * face.width()) {
                ++hits;
                boxes.removeAt(i);
                break;
            }
        }
    }
    return hits;
}

} // namespace vtest
