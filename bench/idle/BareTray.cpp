// The yardstick of the notifier's idle memory: a bare Qt Widgets program
// with a hidden window and a tray icon, doing nothing else.
//
// With --popup-tls it also does the least a mail notifier must do once:
// show a popup of Chinese text for a moment (so a CJK font and the text
// and painting code are mapped) and set up a TLS client context as a mail
// or web connection would. That is the floor under any notifier's idle
// memory, printed beside the bare comparison.
//
// With --show its window is shown: the yardstick of start-up until a
// window is on screen.

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <dlfcn.h>

#include <cstring>

namespace {

// Through dlopen, so that the bare run does not load the TLS library.
bool SetUpTls()
{
    void* ssl = ::dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!ssl)
        return false;
    using Method = const void* (*)();
    using New = void* (*)(const void*);
    using Paths = int (*)(void*);
    using Free = void (*)(void*);
    auto method = reinterpret_cast<Method>(::dlsym(ssl, "TLS_client_method"));
    auto ctxNew = reinterpret_cast<New>(::dlsym(ssl, "SSL_CTX_new"));
    auto paths = reinterpret_cast<Paths>(::dlsym(ssl, "SSL_CTX_set_default_verify_paths"));
    auto ctxFree = reinterpret_cast<Free>(::dlsym(ssl, "SSL_CTX_free"));
    if (!method || !ctxNew || !paths || !ctxFree)
        return false;
    void* ctx = ctxNew(method());
    if (!ctx)
        return false;
    paths(ctx);
    ctxFree(ctx);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool floor = argc > 1 && std::strcmp(argv[1], "--popup-tls") == 0;
    const bool show = argc > 1 && std::strcmp(argv[1], "--show") == 0;
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    QWidget window;
    window.setWindowTitle("bare");
    window.winId();  // a native window, never shown
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::darkCyan);
    QSystemTrayIcon tray{QIcon(pixmap)};
    tray.show();
    if (show)
        window.show();
    if (!floor)
        return app.exec();

    if (!SetUpTls())
        return 3;
    QWidget popup(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    auto* layout = new QVBoxLayout(&popup);
    layout->addWidget(new QLabel(QString::fromUtf8("新邮件提醒：您有一封新邮件，发件人、日期与主题")));
    layout->addWidget(new QLabel(QString::fromUtf8("这是一封测试邮件的正文预览，上一封 下一封 关闭")));
    popup.resize(290, 190);
    QTimer::singleShot(500, &popup, &QWidget::show);
    QTimer::singleShot(3000, &popup, &QWidget::hide);
    return app.exec();
}
