#pragma once
// Helpers of the window tests: the application object (offscreen) and a way
// to answer modal windows that the code under test opens and waits for.
#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <deque>
#include <functional>

namespace vkp::test {

inline void ensureApp()
{
    static int argc = 1;
    static char arg0[] = "ui_tests";
    static char *argv[] = {arg0, nullptr};
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!QApplication::instance())
        new QApplication(argc, argv); // lives as long as the test program
}

// Answers the modal windows that appear, in order: each handler gets the
// active modal window and answers it (clicks, keys). A handler is used once.
class ModalAnswers {
public:
    using Handler = std::function<void(QWidget *)>;
    ModalAnswers()
    {
        fTimer.setInterval(5);
        QObject::connect(&fTimer, &QTimer::timeout, [this] { poll(); });
        fTimer.start();
    }
    void then(Handler h) { fHandlers.push_back(std::move(h)); }
    int answered() const { return fAnswered; }
    bool empty() const { return fHandlers.empty(); }

private:
    void poll()
    {
        QWidget *w = QApplication::activeModalWidget();
        if (!w || w == fLast || fHandlers.empty())
            return;
        fLast = w;
        Handler h = std::move(fHandlers.front());
        fHandlers.pop_front();
        ++fAnswered;
        h(w);
    }
    QTimer fTimer;
    std::deque<Handler> fHandlers;
    QPointer<QWidget> fLast;
    int fAnswered = 0;
};

} // namespace vkp::test
