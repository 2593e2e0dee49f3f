#include "engine/marcas.h"

#include "dados/uDM.h"

#include <utility>

namespace vak {

MarcasDoEnvio::MarcasDoEnvio(TDM &dm, std::function<void(const QString &)> relataFalha,
                             std::function<void(Tabela, int, bool)> confirmado)
    : m_dm(dm), m_relataFalha(std::move(relataFalha)), m_confirmado(std::move(confirmado)) {}

void MarcasDoEnvio::marca(const RegistroLido &registro) {
    marcaAtras(registro);
    try {
        conclui();
    } catch (const std::exception &) {
        // Reported as a diagnostic entry; a lone record's transfer goes on to its check.
    }
}

void MarcasDoEnvio::marcaAtras(const RegistroLido &registro) {
    conclui();
    // When it cannot start, the row stays in edit: the next store stores it again.
    if (const std::optional<Error> erro = m_dm.marcaAtras(registro))
        m_relataFalha(erro->message());
}

void MarcasDoEnvio::conclui() {
    const std::optional<DesfechoDaMarca> desfecho = m_dm.concluiMarca();
    if (!desfecho)
        return;
    if (desfecho->linhaMudou)
        m_relataFalha(mudouNoBanco(*desfecho));
    switch (desfecho->tipo) {
    case DesfechoDaMarca::Tipo::Gravada:
        m_confirmado(desfecho->tabela, desfecho->codigo.toInt(), desfecho->jaMarcado);
        return;
    case DesfechoDaMarca::Tipo::GravadaA:
    case DesfechoDaMarca::Tipo::MarcaMudou:
        return;
    case DesfechoDaMarca::Tipo::Falhou:
        break;
    }
    // As a store that fails on the spot, it ends the transfer: the next marks would fail as well.
    m_relataFalha(desfecho->erro->message());
    throw *desfecho->erro;
}

bool MarcasDoEnvio::marcaAlteracao(RegistroLido &registro) {
    // A mark lost in a crash, or a row corrected while the tool was down, leaves the site an
    // older version than the row's: only a change replaces it.
    conclui(); // the previous record's store first: its failure is its own
    const DesfechoDaMarca desfecho = m_dm.marcaAlteracao(registro);
    switch (desfecho.tipo) {
    case DesfechoDaMarca::Tipo::Gravada:
    case DesfechoDaMarca::Tipo::GravadaA:
        return true;
    case DesfechoDaMarca::Tipo::MarcaMudou:
        m_relataFalha(mudouNoBanco(desfecho));
        return false;
    case DesfechoDaMarca::Tipo::Falhou:
        break;
    }
    // As a mark's store that fails, it ends the transfer.
    m_relataFalha(desfecho.erro->message());
    throw *desfecho.erro;
}

QString MarcasDoEnvio::mudouNoBanco(const DesfechoDaMarca &desfecho) const {
    // The site has a version the database no longer holds: the record
    // stays pending and the next cycle sends what is there now.
    return QStringLiteral("%1 %2 mudou no banco durante o envio; fica pendente para o proximo "
                          "ciclo.")
        .arg(QString::fromLatin1(tabelaWeb(desfecho.tabela).nome),
             QString::fromLatin1(desfecho.codigo));
}

} // namespace vak
