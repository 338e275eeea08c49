#pragma once
// The operator dialogs' tests: a core with a real queue database and the
// simulated device (or a configured one), staying on the test's thread, so the
// dialogs' requests to the core run in the test's event loop; and answers for
// the message windows the dialogs open.
#include "foundation/database/keldatabase.h"
#include "intake/queueprinter.h"
#include "intake/queuestore.h"
#include "service/configstore.h"
#include "service/homeservice.h"
#include "ui/messagebox.h"
#include "ui_fixture.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>
#include <mutex>

namespace vkp::test {

struct DialogCore {
    QTemporaryDir dir;
    TMemoryConfigStore store;
    std::unique_ptr<THomeService> home;

    // lProtocol empty: "Simulate". lPrepare may change the store before the core reads it.
    void start(const std::function<void(TMemoryConfigStore &)> &lPrepare = {})
    {
        ensureApp();
        store.setValue(QStringLiteral("PrinterProtocol"), QStringLiteral("Simulate"));
        store.setValue(QStringLiteral("ServerPort"), 0);
        store.setValue(QStringLiteral("AutoStartServer"), 0);
        store.setValue(QStringLiteral("CommandPause"), 0);
        store.setValue(QStringLiteral("AutoDisconnect"), 0);
        if (lPrepare)
            lPrepare(store);
        home = std::make_unique<THomeService>(&store);
        home->setDataFolder(dir.path() + QLatin1Char('/'));
        home->LoadConfigs();
        std::unique_ptr<TKelDatabase> db(TKelDatabase::CreateSQLite(dir.filePath(QStringLiteral("queue.db")), QString(),
                                                                    TKelSQLiteDurability::DurableWal));
        queue::CreateTables(*db);
        home->setKelDB(std::move(db));
        AttachQueuePrinter(*home)->fPause = 0;
    }
    TKelDatabase &db() { return *home->KelDB(); }
    qint64 count(const QString &lSQL)
    {
        std::lock_guard<THomeService::TDeviceLock> g(home->DeviceLock());
        return db().GetValueI(lSQL, -1);
    }
};

// Reads a message window's body (plain text) and title, then presses lButton
// (TfMessageBox::mrOK, mrYes, mrNo) or OK of a plain box.
inline ModalAnswers::Handler answer(QString *lText = nullptr, int lButton = TfMessageBox::mrOK,
                                    QString *lTitle = nullptr)
{
    return [=](QWidget *w) {
        if (auto *box = qobject_cast<TfMessageBox *>(w)) {
            if (lText)
                *lText = box->BodyPlainText().trimmed();
            if (lTitle)
                *lTitle = box->windowTitle();
            QPushButton *b = lButton == TfMessageBox::mrYes  ? box->btnYes
                             : lButton == TfMessageBox::mrNo ? box->btnNo
                                                             : box->btnOK;
            ASSERT_TRUE(b->isVisible());
            b->click();
        } else if (auto *plain = qobject_cast<QMessageBox *>(w)) {
            if (lText)
                *lText = plain->text();
            if (lTitle)
                *lTitle = plain->windowTitle();
            plain->accept();
        } else {
            ADD_FAILURE() << "unexpected window " << qPrintable(w->objectName());
            if (auto *d = qobject_cast<QDialog *>(w))
                d->reject();
        }
    };
}

} // namespace vkp::test
