// The main window's components, made and placed as the window's description gives them: the top
// panel, the body's text boxes and hidden grids, the gauge, the status line and the status bar.

#include "uPrincipal.h"

#include <QFrame>
#include <QPixmap>
#include <QVBoxLayout>

namespace {

// The window keeps the latest lines; the log file keeps them all.
constexpr int linhasNaJanela = 5000;

QLabel *novoRotulo(const QString &texto, QWidget *pai, int x, int y) {
    auto *rotulo = new QLabel(texto, pai);
    rotulo->setGeometry(x, y, 90, 14);
    return rotulo;
}

} // namespace

void TfrmPrincipal::montaJanela() {
    setObjectName("frmPrincipal");
    setWindowTitle("VAK - Transfere para Web");
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setFont(QFont("Verdana", 8));
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    resize(408, 414);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    pnlTopo = new QFrame(this);
    montaTopo();
    layout->addWidget(pnlTopo);

    auto *corpo = new QWidget(this);
    montaCorpo(corpo);
    layout->addWidget(corpo, 1);

    Gauge1 = new vak::Gauge(this);
    Gauge1->setObjectName("Gauge1");
    Gauge1->setFixedHeight(15);
    layout->addWidget(Gauge1);

    Panel1 = new QLabel("Status", this);
    Panel1->setObjectName("Panel1");
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setAlignment(Qt::AlignCenter);
    Panel1->setFixedHeight(29);
    // A long line (the site's words of a refusal) is cut at the window's edge, not widening it.
    Panel1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    layout->addWidget(Panel1);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setFixedHeight(19);
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1Panel0 = new QLabel(StatusBar1);
    StatusBar1Panel0->setFixedWidth(50);
    StatusBar1Panel1 = new QLabel(StatusBar1);
    // Cut at the window's edge when the refused are counted too; its tool tip says it all.
    StatusBar1Panel1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    StatusBar1->addWidget(StatusBar1Panel0);
    StatusBar1->addWidget(StatusBar1Panel1, 1);
    layout->addWidget(StatusBar1);
}

void TfrmPrincipal::montaTopo() {
    auto *topo = static_cast<QFrame *>(pnlTopo);
    topo->setObjectName("pnlTopo");
    topo->setFrameStyle(QFrame::Panel | QFrame::Raised);
    topo->setFixedHeight(85);

    Shape1 = new vak::StatusLight(topo);
    Shape1->setObjectName("Shape1");
    Shape1->setGeometry(6, 8, 51, 31);

    Label1 = novoRotulo("VAK", topo, 18, 46);
    Label1->setObjectName("Label1");
    Label2 = novoRotulo("VAK", topo, 18, 62);
    Label2->setObjectName("Label2");

    btnEnviar = new QPushButton("Enviar", topo);
    btnEnviar->setObjectName("btnEnviar");
    btnEnviar->setGeometry(116, 4, 75, 25);

    Image1 = new QLabel(topo);
    Image1->setObjectName("Image1");
    Image1->setGeometry(252, 4, 150, 77);
    QPixmap logo(":/images/logo.png");
    logo.setMask(logo.createMaskFromColor(Qt::white));
    Image1->setPixmap(logo);

    // The per-table buttons sit below the panel's bottom edge: never drawn,
    // still enabled, reachable from the keyboard after "Enviar".
    const struct {
        QPushButton **botao;
        const char *nome;
        const char *legenda;
    } botoes[] = {
        {&btnCampeonato, "btnCampeonato", "Transferir Campeonato"},
        {&btnCategoria, "btnCategoria", "Transferir Categorias"},
        {&btnEvento, "btnEvento", "Transferir Evento"},
        {&btnPilotos, "btnPilotos", "Transferir Pilotos"},
        {&btnResultados, "btnResultados", "Transferir Resultados"},
    };
    int topoBotao = 184;
    for (const auto &b : botoes) {
        *b.botao = new QPushButton(b.legenda, topo);
        (*b.botao)->setObjectName(b.nome);
        (*b.botao)->setGeometry(116, topoBotao, 150, 25);
        topoBotao += 9;
    }
}

void TfrmPrincipal::montaCorpo(QWidget *corpo) {
    // Positions inside the body are those of the client area less the top panel.
    mlog = new QPlainTextEdit("mlog", corpo);
    mlog->setObjectName("mlog");
    mlog->setMaximumBlockCount(linhasNaJanela);
    mlog->setGeometry(0, 3, 503, 175);
    mlog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mlog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // Replies are shown as plain text: markup in a reply is never interpreted.
    reResp = new QPlainTextEdit("Retorno do Site", corpo);
    reResp->setObjectName("reResp");
    reResp->setGeometry(1, 184, 498, 77);
    reResp->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    reResp->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    Memo1 = new QPlainTextEdit("Memo1", corpo);
    Memo1->setObjectName("Memo1");
    Memo1->hide();

    // Grids, a list box and the "mBD" box lie right of and below the normal
    // client area; they come into view only when the window is maximized.
    for (int i = 0; i < 5; ++i) {
        m_fontes << new vak::DataSource(this);
        auto *grade = new QTableView(corpo);
        grade->setModel(m_fontes[i]);
        grade->setGeometry(520 + (i % 3) * 260, 3 + (i / 3) * 180, 250, 170);
        grades.append(grade);
    }
    lstVazia = new QListWidget(corpo);
    lstVazia->setGeometry(0, 290, 200, 120);
    mBD = new QPlainTextEdit("mBD", corpo);
    mBD->setGeometry(210, 290, 290, 120);
}
