// Writes the manual page vak_zorodirorIdi(1) in roff to standard output, its settings taken from
// the tool's own settings table, so the page cannot drift from what the program reads.
// Usage: vak_manpage VERSION

#include "base/settings.h"
#include "base/userfolders.h"

#include <QString>
#include <QTextStream>

namespace {

// `text` safe as roff running text: a backslash printed as one, and no line that starts with a
// control character.
QString roff(QString text) {
    // Backslashes go first, because the later steps add backslashes of their own: "a-b\c" becomes
    // "a-b\ec" and then "a\-b\ec". With the hyphens replaced first, the backslash put before each
    // one would itself turn into \e and be printed.
    text.replace(u'\\', QStringLiteral("\\e"));
    text.replace(u'-', QStringLiteral("\\-"));
    // A leading dot or apostrophe would make roff read the line as a request. The zero-width \&
    // before it prevents that and prints nothing, so ".ini" becomes "\&.ini".
    if (text.startsWith(u'.') || text.startsWith(u'\''))
        text.prepend(QStringLiteral("\\&"));
    return text;
}

// Already roff, so it is written without passing through roff(), and the raw string keeps its
// backslashes as they stand. It has to end in a line break: the first setting's .TP counts as a
// request only at the start of a line.
const char *const beginning = R"(.SH NAME
vak_zorodirorIdi \- send a drag\-racing event's timing results to its web site
.SH SYNOPSIS
.B vak_zorodirorIdi
.RB [ \-\-help " | " \-\-version ]
.SH DESCRIPTION
.B vak_zorodirorIdi
(VAK \- Transfere para Web) runs beside the timing system of a drag\-racing
event. It reads the timing system's MariaDB database and sends every
championship, category, event, vehicle and result of the open event that the
event's web site does not have yet, one form post per record, and marks each
record the site confirms. A transfer cycle runs 10 seconds after start\-up and
then 30 seconds after the previous one ended; the window's
.B Enviar
button starts one at once.
.PP
At start\-up the tool broadcasts a UDP datagram to 255.255.255.255 port 3334
to find the database server.
.SH OPTIONS
.TP
.B \-\-help
Show a short usage with every setting, and exit.
.TP
.B \-\-version
Show the program's name and version, and exit.
.PP
Any other argument is refused with exit status 2, before any window opens or
anything is sent on the network.
.SH SETTINGS
The settings are read from an INI file at the start of each transfer cycle, so
a change takes effect at the next cycle. For each key, its environment variable
wins over the file, even when it is set to an empty value. A value holding a
comma, a semicolon, a double quote or a backslash is written in double quotes,
with \e" and \e\e inside. The settings dialog (right\-click the window and choose
.BR Configuracoes... ,
or press Ctrl+,) edits the same file; a value set by a variable is shown there
read\-only.
)";

const char *const environment = R"(.SH ENVIRONMENT
.TP
.B VAK_CONFIG
The settings file to read instead of the default one.
.TP
.BR LC_ALL ", " LC_TIME ", " LC_NUMERIC ", " LANG
The regional formats of the numbers, dates and times sent to the site; without
any of them, or with C, the Brazilian formats. On Windows the user's regional
settings give them instead.
.TP
.B QT_QPA_PLATFORM
Set it to
.B offscreen
to run without a display, as the systemd user unit does.
)";

const char *const end = R"(.SH EXIT STATUS
0 when the window is closed or the tool is stopped by SIGTERM or SIGINT (on
Windows: Ctrl\-C, Ctrl\-Break, the close of its console, the end of the
session); 2 for a wrong command line.
.SH SEE ALSO
.BR systemctl (1),
.BR journalctl (1);
the example user unit
.IR /usr/lib/systemd/user/vak\-transfere.service .
)";

// The files on the first system of the table, then where each other one keeps them.
void writeFiles(QTextStream &out) {
    const auto elsewhere = [&out](const char *vak::FileLocations::*file) {
        for (const vak::FileLocations &files : vak::fileLocations) {
            if (&files != &vak::fileLocations[0])
                out << "On " << files.system << ":\n.IR " << roff(QString::fromUtf8(files.*file))
                    << " .\n";
        }
    };
    const vak::FileLocations &first = vak::fileLocations[0];
    out << ".SH FILES\n.TP\n.I " << roff(QString::fromUtf8(first.settings)) << "\n"
        << "The settings file, unless\n.B VAK_CONFIG\nnames another. The tool writes it "
           "readable by its owner only (on Windows the user's profile keeps it to the user).\n";
    elsewhere(&vak::FileLocations::settings);
    out << ".TP\n.I " << roff(QString::fromUtf8(first.log)) << "\n"
        << "The log of the day: every line the tool writes to standard error. Files older than "
           "30 days are removed at start\\-up.\n";
    elsewhere(&vak::FileLocations::log);
    for (const vak::FileLocations &files : vak::fileLocations) {
        if (files.note)
            out << ".PP\nOn " << files.system << ", " << roff(QString::fromUtf8(files.note))
                << "\n";
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2)
        return 2;
    QTextStream out(stdout);
    out << ".TH VAK_ZORODIRORIDI 1 \"\" \"vak_zorodirorIdi " << argv[1] << "\" \"User Commands\"\n"
        << beginning;
    for (const vak::SettingDescription &setting : vak::settingTable) {
        out << ".TP\n"
            << ".BR \"[" << setting.key.group << "] " << roff(setting.key.key) << "\" \", \" "
            << setting.key.variable << "\n"
            << roff(setting.summary()) << "\n";
        if (setting.label)
            out << "In the settings dialog: " << roff(QString::fromUtf8(setting.label)) << ".\n";
    }
    out << environment;
    writeFiles(out);
    out << end;
    return 0;
}
