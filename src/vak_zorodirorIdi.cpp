#include "base/terminationsignals.h"
#include "uDM.h"
#include "uPrincipal.h"
#include "widgets/application.h"

#include <QScreen>
#include <QStyle>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

const char *const programName = "vak_zorodirorIdi";

const char *const usage = R"(Usage: vak_zorodirorIdi [--help | --version]

Sends the event that the timing system has open to the event's web site.

Options:
  --help     show this help and exit
  --version  show the program's name and version and exit

Settings are read from the INI file named by $VAK_CONFIG, otherwise from
vak/transfere.ini in the user's configuration directory
(~/.config/vak/transfere.ini):
  [database] host, port, database, user, password
  [site]     url, read_timeout, post_timeout
  [cycle]    watch_interval
Environment variables win over the file:
  VAK_DB_HOST  VAK_DB_PORT  VAK_DB_NAME  VAK_DB_USER  VAK_DB_PASSWORD
  VAK_SITE_URL  VAK_SITE_READ_TIMEOUT  VAK_SITE_POST_TIMEOUT
  VAK_CYCLE_WATCH_INTERVAL
Regional formats come from LC_ALL, LC_TIME, LC_NUMERIC and LANG. Without a
display, set QT_QPA_PLATFORM=offscreen.

At start-up the tool broadcasts a UDP datagram to find the database server.
)";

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
        std::fputs(usage, stdout);
    else
        std::printf("VAK - Transfere para Web %s\n", VAK_VERSION);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (const std::optional<int> status = answerCommandLine(argc, argv))
        return *status;

    vak::Application app(argc, argv);
    app.setApplicationName("VAK - Transfere para Web");
    app.setApplicationDisplayName("VAK - Transfere para Web");
    app.setApplicationVersion(VAK_VERSION);

    // A service stop ends the program as a close of the window does.
    vak::TerminationSignals terminationSignals;

    TDM dataModule;
    DM = &dataModule;

    TfrmPrincipal frmPrincipal(dataModule);
    QObject::connect(&terminationSignals, &vak::TerminationSignals::terminationRequested,
                     &frmPrincipal, &QWidget::close);
    frmPrincipal.FormCreate();
    if (terminationSignals.received())
        return 0;

    frmPrincipal.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter,
                                                 frmPrincipal.size(),
                                                 app.primaryScreen()->availableGeometry()));
    frmPrincipal.show();
    return app.exec();
}
