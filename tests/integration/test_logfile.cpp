// The log that outlives the window: what the operator is shown, line for line in the day's file
// under $XDG_STATE_HOME, with the text standard error gets.

#include "capturedstderr.h"
#include "toolwindow.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QRegularExpression>

namespace {

class LogFileTest : public ToolWindowTest {
protected:
    QString logText() const { return logFileLines().join('\n'); }
};

TEST_F(LogFileTest, EveryLineGoesToTheFileAsToStandardError) {
    seedEvent();
    QStringList stderrLines;
    {
        vak::CapturedStderr captured;
        startWindow();
        pressEnviar();
        ASSERT_EQ(logTexts().last(), "Finalizou");
        site->stopListening(); // a check that fails leaves a diagnostic entry
        pressEnviar();
        site->resumeListening();
        frm->saida().flush();
        stderrLines = captured.lines();
    }

    // The file holds what standard error got, line for line; standard error may also carry
    // Qt's own messages, so the file is one stretch of it, and no line that begins as the
    // tool's lines begin is missing from the file.
    static const QRegularExpression toolLine("^(\\d\\d:\\d\\d:\\d\\d : |diag: |status: )");
    const QStringList fileLines = logFileLines();
    EXPECT_TRUE(stderrLines.join('\n').contains(fileLines.join('\n')));
    EXPECT_EQ(fileLines.filter(toolLine), stderrLines.filter(toolLine));
    EXPECT_EQ(fileLines.first(), frm->mlog->toPlainText().split('\n').at(1));
    EXPECT_TRUE(fileLines.first().endsWith(" : Log em arquivo: " + logFilePath()));
    EXPECT_EQ(frm->mlog->toPlainText().count("Log em arquivo: "), 1);
    for (const char *expected : {" : Finalizou", "status: Resultado cadastrado com sucesso.",
                                 "diag: ", "status: CONECTANDO"}) {
        EXPECT_EQ(fileLines.filter(expected).isEmpty(), false) << expected;
    }
}

TEST_F(LogFileTest, NeitherThePasswordNorTheOrganisersControlReachTheFile) {
    seedEvent(); // CONTROLEWEB 'ctl=Secreto&42'
    const QString password = testDb().settings().password;
    ASSERT_FALSE(password.isEmpty());
    startWindow();
    pressEnviar();
    ASSERT_EQ(logTexts().last(), "Finalizou");
    ASSERT_TRUE(site->requests().size() > 5); // the uploads carried the control value

    const QString text = logText();
    ASSERT_TRUE(text.contains("Finalizou"));
    for (const QString &secret : {password, QString("Secreto"), QString("Secreto%2642")})
        EXPECT_FALSE(text.contains(secret, Qt::CaseInsensitive)) << secret.toStdString();
}

TEST_F(LogFileTest, StartUpRemovesDailyFilesOlderThanThirtyDays) {
    const QDir folder(stateDir.filePath("vak/log"));
    ASSERT_TRUE(folder.mkpath("."));
    const QDate today = QDate::currentDate();
    const auto dailyName = [&](int daysAgo) {
        return today.addDays(-daysAgo).toString("yyyy-MM-dd") + ".log";
    };
    const struct {
        QString name;
        bool kept;
    } files[] = {
        {dailyName(31), false},
        {dailyName(29), true},
        {"leia-me.txt", true},
        {dailyName(40) + ".old", true},
    };
    for (const auto &f : files) {
        QFile file(folder.filePath(f.name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    startWindow();

    for (const auto &f : files)
        EXPECT_EQ(folder.exists(f.name), f.kept) << f.name.toStdString();
    EXPECT_TRUE(QFile::exists(logFilePath()));
}

TEST_F(LogFileTest, UnwritableFolderWarnsOnceAndTheToolRunsOn) {
    // A file where the folder should be: not even root can write there.
    QFile blocker(stateDir.filePath("vak"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    seedEvent();
    startWindow();
    // The warning comes from the writing thread, queued to the window.
    frm->saida().flush();
    QCoreApplication::processEvents();
    pressEnviar();
    frm->saida().flush();
    QCoreApplication::processEvents();

    const QStringList log = logTexts();
    EXPECT_EQ(log.last(), "Finalizou");
    const QStringList warnings = log.filter("nao foi possivel gravar o log");
    ASSERT_EQ(warnings.size(), 1) << log.join('\n').toStdString();
    EXPECT_TRUE(
        warnings.first().startsWith("Aviso: nao foi possivel gravar o log em " + logFilePath()));
}

TEST_F(LogFileTest, WindowKeepsTheLatestFiveThousandLinesAndTheFileKeepsAll) {
    startWindow();
    const int linesBefore = logFileLines().size();
    for (int i = 0; i < 5100; ++i)
        frm->registraLog(QString("linha %1").arg(i));

    EXPECT_EQ(frm->mlog->blockCount(), 5000);
    EXPECT_EQ(logTexts().first(), "linha 100");
    EXPECT_EQ(logTexts().last(), "linha 5099");
    const QStringList fileLines = logFileLines();
    ASSERT_EQ(fileLines.size(), linesBefore + 5100);
    EXPECT_TRUE(fileLines.at(linesBefore).endsWith(" : linha 0"));
}

} // namespace
