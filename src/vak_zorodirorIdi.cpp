#include "base/terminationsignals.h"
#include "uDM.h"
#include "uPrincipal.h"
#include "widgets/application.h"

#include <QScreen>
#include <QStyle>

int main(int argc, char **argv) {
    vak::Application app(argc, argv);
    app.setApplicationName("VAK - Transfere para Web");
    app.setApplicationDisplayName("VAK - Transfere para Web");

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
