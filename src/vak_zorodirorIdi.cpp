#include "base/coredumps.h"
#include "base/settings.h"
#include "base/terminationsignals.h"
#include "base/userfolders.h"
#include "engine/motor.h"
#include "uPrincipal.h"
#include "widgets/application.h"

#include <QScreen>
#include <QStyle>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

const char *const programName = "vak_zorodirorIdi";

const char *const usageStart = R"(Usage: vak_zorodirorIdi [--help | --version]

Sends the event that the timing system has open to the event's web site.

Options:
  --help     show this help and exit
  --version  show the program's name and version and exit

Settings are read from the INI file named by $VAK_CONFIG, otherwise from
vak/transfere.ini in the user's configuration directory (see Files below).
Each key's environment variable wins over the file, even when set to an
empty value (Windows keeps no empty variable: one set empty is unset):
)";

const char *const usageEnd = R"(
Regional formats come, on Linux, from LC_ALL, LC_TIME, LC_NUMERIC and LANG;
on Windows, from the user's regional settings. Without a display, set
QT_QPA_PLATFORM=offscreen.

At start-up the tool broadcasts a UDP datagram to find the database server.
See vak_zorodirorIdi(1) for more.
)";

// `text` in lines of at most 78 columns, each after `indent` spaces.
QString wrapped(const QString &text, int indent) {
    const QString margin(indent, u' ');
    QString lines;
    QString line = margin;
    for (const QString &word : text.split(u' ', Qt::SkipEmptyParts)) {
        if (line.size() > indent && line.size() + 1 + word.size() > 78) {
            lines += line + u'\n';
            line = margin;
        }
        line += (line.size() > indent ? QStringLiteral(" ") : QString()) + word;
    }
    return lines + line + u'\n';
}

// The help: every setting from the settings table, with its variable, values and default, and
// where the files are on each system.
QByteArray usage() {
    QString help = QString::fromUtf8(usageStart);
    for (const vak::SettingDescription &setting : vak::settingTable) {
        help += QStringLiteral("\n  [%1] %2  %3\n")
                    .arg(setting.key.group, setting.key.key, setting.key.variable);
        help += wrapped(setting.summary(), 6);
    }
    help += QStringLiteral("\nFiles (settings, then the log of a day, kept 30 days):\n");
    for (const vak::FileLocations &files : vak::fileLocations) {
        const QString system = QStringLiteral("  %1:").arg(QLatin1String(files.system));
        help += system.leftJustified(11) + QLatin1String(files.settings) + u'\n';
        help += QString(11, u' ') + QLatin1String(files.log) + u'\n';
        if (files.note)
            help += wrapped(QString::fromUtf8(files.note), 11);
    }
    return (help + QString::fromUtf8(usageEnd)).toUtf8();
}

// Answers the command line before the application object exists, so that
// --help, --version and mistakes need no display and open no socket. Returns
// the exit status when the program should stop, nothing when the tool runs.
std::optional<int> answerCommandLine(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "--version") == 0)
            continue;
        if (argument[0] == '-')
            std::fprintf(stderr, "%s: unknown option '%s'\n", programName, argument);
        else
            std::fprintf(stderr, "%s: unexpected argument '%s'; the tool takes no arguments\n",
                         programName, argument);
        std::fprintf(stderr, "Try '%s --help'.\n", programName);
        return 2;
    }
    if (argc < 2)
        return std::nullopt;
    if (std::strcmp(argv[1], "--help") == 0)
        std::fputs(usage().constData(), stdout);
    else
        std::printf("VAK - Transfere para Web %s\n", VAK_VERSION);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (!vak::disableCoreDumps())
        std::fprintf(stderr, "%s: aviso: core dumps nao desligados: %s\n", programName,
                     std::strerror(errno));
    if (const std::optional<int> status = answerCommandLine(argc, argv))
        return *status;

    vak::Application app(argc, argv);
    app.setApplicationName("VAK - Transfere para Web");
    app.setApplicationDisplayName("VAK - Transfere para Web");
    app.setApplicationVersion(VAK_VERSION);

    // A service stop ends the program as a close of the window does.
    vak::TerminationSignals terminationSignals;

    vak::ModuloDeDados dataModule;

    TfrmPrincipal frmPrincipal(dataModule.dm());
    QObject::connect(&terminationSignals, &vak::TerminationSignals::terminationRequested,
                     &frmPrincipal, &QWidget::close);
    // Returns at once: discovery and the connect step run off the window's thread.
    frmPrincipal.FormCreate();

    frmPrincipal.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter,
                                                 frmPrincipal.size(),
                                                 app.primaryScreen()->availableGeometry()));
    frmPrincipal.show();
    return app.exec();
}
