#pragma once
// The image button of every skinned window: four PNG images with alpha for
// its states, drawn blended over whatever the parent paints beneath.
//
//   state 1 normal, 2 pressed, 3 hover (only with a hover image),
//   4 disabled (while the widget is disabled, setEnabled(false)).
//
//   1 -> 3   the mouse moves over it and a hover image exists
//   1,3 -> 2 left button pressed on it
//   2,3 -> 1 the mouse moves off it
//   1,2,3 -> 1 left button released over it: a click, delivered as the
//            queued signal clicked(id) once the release is handled
//   4        ignores the mouse
//
// A press that moves off the button and is released there is no click.
// Images are decoded once per SetImages; the button takes the size of its
// normal image.
//
// From the keyboard: Tab reaches it (a mouse click does not take the
// focus), Enter clicks, Space presses and clicks on release; a focus frame
// is drawn while it holds the keyboard's focus. SetLabel names it for
// screen readers and its tooltip, since the image carries its only text.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QWidget>

#include <memory>

namespace norvane {

class CTransparentBitmapButton : public QWidget {
    Q_OBJECT

public:
    enum : int { kStateNormal = 1, kStatePressed = 2, kStateHover = 3, kStateDisabled = 4 };

    // A visible child of `parent` with control id `id` at `rect` (the rect's
    // size gives way to the image's at SetImages).
    explicit CTransparentBitmapButton(QWidget* parent = nullptr, int id = 0, const QRect& rect = QRect());
    ~CTransparentBitmapButton() override;

    // Loads the images (skin paths, platform/Skin.h); hover and disabled may
    // be empty. False when the normal or the pressed image cannot be loaded
    // (the images after the failing one stay unset; the button draws nothing
    // but its caption in a state without image); a missing optional image
    // just leaves that image absent.
    bool SetImages(const QString& normal, const QString& pressed, const QString& hover = {},
                   const QString& disabled = {});

    int ControlId() const { return m_nId; }
    void SetControlId(int id) { m_nId = id; }
    int State() const { return m_nState; }
    bool HasHoverImage() const { return m_pImgHover != nullptr; }

    // The name screen readers announce and the tooltip ("关闭", "确定").
    void SetLabel(const QString& name);

    // Caption drawn centred over the image (none by default).
    void SetCaption(const QString& caption);
    const QString& Caption() const { return m_strCaption; }
    void SetCaptionFont(const QFont& font);
    void SetCaptionColor(const QColor& color);

signals:
    void clicked(int id);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void changeEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    void SetState(int state);
    void PostClick();
    void ShowFocusFrame(bool show);
    void DeleteImages();

    std::unique_ptr<QImage> m_pImgNormal;
    std::unique_ptr<QImage> m_pImgPressed;
    std::unique_ptr<QImage> m_pImgHover;
    std::unique_ptr<QImage> m_pImgDisabled;
    int m_nState = kStateNormal;
    QString m_strCaption;
    QFont m_hCaptionFont;
    QColor m_crCaption{1, 0, 0};
    int m_nId = 0;
    bool m_bFocusFrame = false;
    bool m_bSpaceDown = false;  // Space pressed on it and not yet released
};

}  // namespace norvane
