// The texts a widget draws, as a person would read them on screen: the widget (and what it holds)
// is painted onto a device that keeps each text it is asked to draw, instead of pixels. A view
// draws each cell's text already cut to the room it has, so this shows what a cut name keeps.
#pragma once

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QStringList>
#include <QWidget>

namespace uitest {

class TextRecordingDevice : public QPaintDevice {
public:
    explicit TextRecordingDevice(QSize size) : _size(size), _engine(this) {}
    QPaintEngine* paintEngine() const override { return const_cast<Engine*>(&_engine); }
    QStringList texts;

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
            case PdmWidth:
                return _size.width();
            case PdmHeight:
                return _size.height();
            case PdmWidthMM:
                return _size.width() * 254 / 960;
            case PdmHeightMM:
                return _size.height() * 254 / 960;
            case PdmNumColors:
                return INT_MAX;
            case PdmDepth:
                return 32;
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY:
                return 96;
            case PdmDevicePixelRatio:
                return 1;
            case PdmDevicePixelRatioScaled:
                return static_cast<int>(devicePixelRatioFScale());
            default:
                return 0;
        }
    }

private:
    class Engine : public QPaintEngine {
    public:
        explicit Engine(TextRecordingDevice* device) : QPaintEngine(AllFeatures), _device(device) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
        void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
        void drawRects(const QRectF*, int) override {}
        void drawRects(const QRect*, int) override {}
        void drawLines(const QLineF*, int) override {}
        void drawLines(const QLine*, int) override {}
        void drawEllipse(const QRectF&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPoints(const QPointF*, int) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF&, const QTextItem& item) override { _device->texts << item.text(); }
        Type type() const override { return User; }

    private:
        TextRecordingDevice* _device;
    };

    QSize _size;
    Engine _engine;
};

// Every text that the widget and its children draw, in the order drawn.
inline QStringList DrawnTexts(QWidget* widget) {
    TextRecordingDevice device(widget->size());
    {
        QPainter painter(&device);
        widget->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    return device.texts;
}

}  // namespace uitest
