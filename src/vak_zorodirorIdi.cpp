#include "widgets/application.h"
#include "uDM.h"
#include "uPrincipal.h"

#include <QScreen>
#include <QStyle>

int main(int argc, char **argv) {
    vak::Application app(argc, argv);
    app.setApplicationName("VAK - Transfere para Web");
    app.setApplicationDisplayName("VAK - Transfere para Web");

    TDM dataModule;
    DM = &dataModule;

    TfrmPrincipal frmPrincipal(dataModule);
    frmPrincipal.FormCreate();

    frmPrincipal.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter,
                                                 frmPrincipal.size(),
                                                 app.primaryScreen()->availableGeometry()));
    frmPrincipal.show();
    return app.exec();
}
