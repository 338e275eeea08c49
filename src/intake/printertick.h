#pragma once
// The intakes' tick of a printer other than "main".
//
// The job folder, the FTP folder and the HTTP exchange of a printer's own
// section work on that printer's thread (TPrinterService lives there once the
// server runs), driven by this tick rather than by the core's: a silent
// device then holds up only its own printer's intakes, never the core's ticks
// or another printer. The tick keeps the core's pace: every 250 ms, its work
// after the 20th tick; the HTTP exchange counts seconds as the cron tick does.
// Main's intakes stay on the core's ticks (THomeService's hooks).
#include <QObject>

#include <functional>

class QTimer;

namespace vkp {

class TPrinterService;

class TPrinterIntakeTick : public QObject {
    Q_OBJECT
public:
    // The tick of lPrinter (its child, made on the first call; make it before
    // the printer moves to its thread).
    static TPrinterIntakeTick &Of(TPrinterService &lPrinter);

    // Called on every tick with its number (1, 2, ...), on the printer's thread.
    void Add(std::function<void(int)> lWork);
    // One tick (the timer calls it; tests may too).
    void Tick();
    int Count() const { return fCount; }

private:
    explicit TPrinterIntakeTick(TPrinterService &lPrinter);
    void start();

    TPrinterService &fPrinter;
    QTimer *fTimer = nullptr;
    QList<std::function<void(int)>> fWork;
    int fCount = 0;
    bool fInTick = false;
};

} // namespace vkp
