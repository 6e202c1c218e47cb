/*
 * Paints every hub picture with QPainter instead of loading image files, so the icons and the
 * banner are drawn at whatever size is requested. Icon wraps a name in an Engine that calls Paint
 * for each requested rectangle, and Picture paints a name into a pixmap at a given device pixel
 * ratio. Paint selects the logo, the banner or one of the action pictures by name; the action
 * pictures are laid out on a 16-unit grid scaled to the square, and an unknown name paints
 * nothing.
 */
#include "app/NorvoIcons.h"

#include <QIconEngine>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace norvopc::NorvoIcons {

namespace {

const QColor kBlue(0x1e, 0x88, 0xe5);
const QColor kGray(0x8a, 0x8f, 0x96);
const QColor kInk(0x37, 0x47, 0x4f);

// The logo: a rounded square with two beamed notes.
void PaintLogo(QPainter* p, const QRectF& r, const QColor& base) {
  p->setPen(Qt::NoPen);
  // A diagonal gradient from a lighter to a darker shade of `base`; the corners are rounded by 22%
  // of the side, and the shape is inset one pixel so its antialiased edge is not cut off.
  QLinearGradient g(r.topLeft(), r.bottomRight());
  g.setColorAt(0, base.lighter(120));
  g.setColorAt(1, base.darker(115));
  p->setBrush(g);
  p->drawRoundedRect(r.adjusted(1, 1, -1, -1), r.width() * 0.22, r.height() * 0.22);
  // One unit is a sixteenth of the side: a 32-pixel square gives u = 2, so the first note head
  // sits at (6, 20) and measures 8 by 6.
  const qreal u = r.width() / 16.0;
  p->setBrush(Qt::white);
  p->drawEllipse(QRectF(r.left() + 3 * u, r.top() + 10 * u, 4 * u, 3 * u));
  p->drawEllipse(QRectF(r.left() + 9 * u, r.top() + 9 * u, 4 * u, 3 * u));
  p->drawRect(QRectF(r.left() + 6 * u, r.top() + 4 * u, 1.2 * u, 7.5 * u));
  p->drawRect(QRectF(r.left() + 12 * u, r.top() + 3 * u, 1.2 * u, 7.5 * u));
  // The beam joins the tops of the two stems, two units thick and rising towards the right stem.
  QPainterPath beam;
  beam.moveTo(r.left() + 6 * u, r.top() + 4 * u);
  beam.lineTo(r.left() + 13.2 * u, r.top() + 3 * u);
  beam.lineTo(r.left() + 13.2 * u, r.top() + 5 * u);
  beam.lineTo(r.left() + 6 * u, r.top() + 6 * u);
  beam.closeSubpath();
  p->drawPath(beam);
}

void PaintAction(QPainter* p, const QRectF& r, const QString& name) {
  const qreal u = r.width() / 16.0;
  // Maps a point on the 16-unit grid to painter coordinates inside r.
  auto at = [&](qreal x, qreal y) { return QPointF(r.left() + x * u, r.top() + y * u); };
  // The stroke width scales with the picture, 1.6 units, with rounded ends and corners.
  QPen pen(kInk, 1.6 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p->setPen(pen);
  p->setBrush(Qt::NoBrush);
  if (name == "ic_action_user.png") {
    p->drawEllipse(QRectF(at(5, 2), at(11, 8)));
    // Arc angles are in sixteenths of a degree, so 0 to 180*16 is the upper half, which draws the
    // shoulders under the head.
    p->drawArc(QRectF(at(2.5, 9), at(13.5, 20)), 0, 180 * 16);
  } else if (name == "ic_action_share_2.png") {
    p->setBrush(kInk);
    p->drawEllipse(QRectF(at(2, 6), at(6, 10)));
    p->drawEllipse(QRectF(at(10, 1.5), at(14, 5.5)));
    p->drawEllipse(QRectF(at(10, 10.5), at(14, 14.5)));
    p->drawLine(at(4, 8), at(12, 3.5));
    p->drawLine(at(4, 8), at(12, 12.5));
  } else if (name == "ic_action_wizard.png") {
    p->drawLine(at(2.5, 13.5), at(11, 5));
    p->setBrush(kInk);
    // Three small plus signs form sparkles around the wand's tip.
    for (QPointF c : {at(12.5, 3), at(5, 3), at(13, 9.5)}) {
      p->drawLine(c - QPointF(1.2 * u, 0), c + QPointF(1.2 * u, 0));
      p->drawLine(c - QPointF(0, 1.2 * u), c + QPointF(0, 1.2 * u));
    }
  } else if (name == "ic_action_import.png" || name == "ic_action_export.png") {
    // A door and an arrow: into it (sign in) or out of it (sign out).
    p->drawPolyline(QPolygonF({at(9, 2.5), at(13.5, 2.5), at(13.5, 13.5), at(9, 13.5)}));
    const bool in = name == "ic_action_import.png";
    const QPointF from = in ? at(2, 8) : at(7, 8);
    const QPointF to = in ? at(9.5, 8) : at(1.5, 8);
    p->drawLine(from, to);
    // The arrowhead's ticks point back along the shaft: leftwards for the inward arrow ending at x
    // 9.5, rightwards for the outward one ending at x 1.5.
    const qreal d = in ? -2.5 * u : 2.5 * u;
    p->drawLine(to, to + QPointF(d, -2.5 * u));
    p->drawLine(to, to + QPointF(d, 2.5 * u));
  } else if (name == "ic_action_link.png") {
    p->drawRoundedRect(QRectF(at(1.5, 5.5), at(9, 10.5)), 2.5 * u, 2.5 * u);
    p->drawRoundedRect(QRectF(at(7, 5.5), at(14.5, 10.5)), 2.5 * u, 2.5 * u);
  } else if (name == "ic_action_lock_open.png") {
    p->setBrush(kInk);
    p->drawRoundedRect(QRectF(at(3, 7.5), at(13, 14.5)), 1 * u, 1 * u);
    p->setBrush(Qt::NoBrush);
    // The shackle is shifted right, and only its left leg reaches down to the body, so the lock
    // looks open.
    p->drawArc(QRectF(at(8, 1.5), at(14, 9)), 0, 180 * 16);
    p->drawLine(at(8, 5.25), at(8, 7.5));
  } else if (name == "user_initial") {
    // A filled square with a head and a body circle; the body runs past the bottom, so only its
    // top lies inside the square.
    p->setPen(Qt::NoPen);
    p->setBrush(QColor(0xcf, 0xd8, 0xdc));
    p->drawRect(r);
    p->setBrush(QColor(0x90, 0xa4, 0xae));
    p->drawEllipse(QRectF(at(5, 3), at(11, 9)));
    p->drawEllipse(QRectF(at(2, 10), at(14, 22)));
  }
}

// A horizontal gradient across the band; the logo is 70% of the height with a 15% margin, so a
// 56-high banner gets a 39.2 square logo at (8.4, 8.4).
void PaintBanner(QPainter* p, const QRectF& r) {
  QLinearGradient g(r.topLeft(), r.topRight());
  g.setColorAt(0, kBlue.darker(130));
  g.setColorAt(1, kBlue.lighter(130));
  p->fillRect(r, g);
  const qreal s = r.height() * 0.7;
  PaintLogo(p, QRectF(r.left() + r.height() * 0.15, r.top() + r.height() * 0.15, s, s),
            QColor(0x15, 0x65, 0xc0));
}

void Paint(QPainter* p, const QRectF& r, const QString& name) {
  // Antialiasing is turned on once here for every picture.
  p->setRenderHint(QPainter::Antialiasing);
  if (name == "applogo_blue") {
    PaintLogo(p, r, kBlue);
  } else if (name == "applogo_gray") {
    PaintLogo(p, r, kGray);
  } else if (name == "banner") {
    PaintBanner(p, r);
  } else {
    PaintAction(p, r, name);
  }
}

class Engine : public QIconEngine {
 public:
  explicit Engine(QString name) : name_(std::move(name)) {}
  void paint(QPainter* p, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    // Disabled icons are the same picture at 40% opacity.
    if (mode == QIcon::Disabled) p->setOpacity(0.4);
    // Pictures are square and centred in the largest square that fits: a 24 by 16 rectangle gives
    // a 16 square offset 4 from the left.
    const int side = qMin(rect.width(), rect.height());
    Paint(p,
          QRectF(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0,
                 side, side),
          name_);
  }
  // The pixmap starts transparent, so only the painted shapes show.
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint(&p, QRect(QPoint(0, 0), size), mode, state);
    return pm;
  }
  // A clone keeps the same name and paints the same picture.
  QIconEngine* clone() const override { return new Engine(name_); }

 private:
  QString name_;
};

}  // namespace

QIcon Icon(const QString& name) { return QIcon(new Engine(name)); }

QPixmap Picture(const QString& name, int width, int height, qreal ratio) {
  // The pixmap holds device pixels while painting uses device-independent coordinates: 200 by 56
  // at ratio 2 gives 400 by 112 pixels, painted into a 200 by 56 rectangle.
  QPixmap pm(qRound(width * ratio), qRound(height * ratio));
  pm.setDevicePixelRatio(ratio);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  Paint(&p, QRectF(0, 0, width, height), name);
  return pm;
}

}  // namespace norvopc::NorvoIcons
