#include "dados/uDM.h"

#include <algorithm>
#include <utility>

using vak::FieldDef;
using vak::Tabela;
using FT = vak::FieldType;

namespace {

// An uploaded table's dataset, selecting what its description says.
vak::Dataset datasetDe(vak::DbConnection &banco, Tabela tabela) {
    const vak::TabelaWeb &descricao = vak::tabelaWeb(tabela);
    return vak::Dataset(QString::fromLatin1(descricao.nomeDataset), banco, descricao.consulta,
                        descricao.nome, descricao.campos);
}

} // namespace

const QList<FieldDef> TDM::camposOrganizador = {
    {"CODIGO", FT::Integer},     {"ORGANIZADOR", FT::Text, 80}, {"FONE", FT::Text, 15},
    {"SITE", FT::Text, 100},     {"EMAIL", FT::Text, 100},      {"CIDADE", FT::Text, 80},
    {"ATIVO", FT::Text, 1},      {"WEB", FT::Text, 1},          {"CONTROLEWEB", FT::Text, 45},
    {"OP_MONITOR", FT::Integer},
};

const QList<FieldDef> TDM::camposConfiguracao = {
    {"CODIGO", FT::Integer},     {"IMPRESSORA_TICKET", FT::Text, 1},
    {"LADO_PISTA", FT::Text, 1}, {"S_50M", FT::Text, 10},
    {"S_100M", FT::Text, 10},    {"PRINT_TICKET_AUTO", FT::Text, 1},
    {"AUTO_START", FT::Text, 1}, {"COD_EVENTO_ABERTO", FT::Integer},
};

TDM::TDM(QObject *parent)
    : QObject(parent), qryCampeonato(datasetDe(ZConnection, Tabela::Campeonato)),
      qryOrganizador("qryOrganizador", ZConnection, "select * from organizador\n", "organizador",
                     camposOrganizador),
      qryEvento(datasetDe(ZConnection, Tabela::Evento)),
      qryConfiguracao("qryConfiguracao", ZConnection, "SELECT * FROM CONFIGURACAO", "CONFIGURACAO",
                      camposConfiguracao),
      qryVeiculo(datasetDe(ZConnection, Tabela::Veiculo)),
      qryCategoria(datasetDe(ZConnection, Tabela::Categoria)),
      qryResultado(datasetDe(ZConnection, Tabela::Resultado)) {
    qryCampeonato.afterScroll = [this] { qryCampeonatoAfterScroll(); };
    for (Tabela tabela : vak::tabelasWeb) {
        const vak::TabelaWeb &descricao = vak::tabelaWeb(tabela);
        vak::Dataset &dataset = this->dataset(tabela);
        // The mark "S" is stored only while the row holds what its form sent (the mark itself
        // is the changed column, compared as well).
        dataset.storeGuard = descricao.colunasEnviadas();
        dataset.setKeyColumn(descricao.chave);
    }
}

vak::Dataset &TDM::dataset(Tabela tabela) {
    return const_cast<vak::Dataset &>(std::as_const(*this).dataset(tabela));
}

const vak::Dataset &TDM::dataset(Tabela tabela) const {
    switch (tabela) {
    case Tabela::Campeonato:
        return qryCampeonato;
    case Tabela::Categoria:
        return qryCategoria;
    case Tabela::Evento:
        return qryEvento;
    case Tabela::Veiculo:
        return qryVeiculo;
    case Tabela::Resultado:
        return qryResultado;
    }
    Q_UNREACHABLE();
}

void TDM::qryCampeonatoAfterScroll() {
    escopa(Tabela::Categoria);
    escopa(Tabela::Veiculo);
}

void TDM::conectabanco(const vak::DbSettings &settings) {
    ZConnection.close();
    ZConnection.setSettings(settings);
    ZConnection.setHostName(settings.host);
    ZConnection.open();

    for (vak::Dataset *dataset : {&qryOrganizador, &qryConfiguracao, &qryCampeonato, &qryResultado,
                                  &qryCategoria, &qryEvento}) {
        dataset->open();
    }

    escopa(Tabela::Evento);
    escopa(Tabela::Campeonato); // with the cascade when the championship has a row
    escopa(Tabela::Resultado);
}

void TDM::escopa(Tabela tabela) {
    const vak::TabelaWeb &descricao = vak::tabelaWeb(tabela);
    vak::Dataset &escopado = dataset(tabela);
    const vak::Escopo &escopo = descricao.escopo;
    vak::Dataset &origem = escopo.origem ? dataset(*escopo.origem) : qryConfiguracao;
    escopado.close();
    escopado.setParam(escopo.parametro, origem.fieldByName(escopo.coluna).asInteger());
    escopado.open();
}

const char *TDM::sqlPendentesDoEvento() {
    static const QByteArray sql = [] {
        QByteArrayList selects;
        for (Tabela tabela : vak::tabelasWeb) {
            const vak::TabelaWeb &descricao = vak::tabelaWeb(tabela);
            if (descricao.escopoNaVigia) {
                selects << "SELECT " + QByteArray::number(static_cast<int>(tabela)) + ", " +
                               descricao.chave + ", WEB FROM " + descricao.nome +
                               descricao.escopoNaVigia;
            }
        }
        return selects.join("UNION ALL ");
    }();
    return sql.constData();
}

QString TDM::semEventoAberto() {
    if (qryConfiguracao.isEmpty())
        return QStringLiteral("Nenhum evento aberto: CONFIGURACAO nao tem registro");
    const qint32 evento = qryConfiguracao.fieldByName("COD_EVENTO_ABERTO").asInteger();
    if (qryEvento.isEmpty())
        return QStringLiteral("Nenhum evento aberto: COD_EVENTO_ABERTO %1 nao existe").arg(evento);
    if (qryCampeonato.isEmpty())
        return QStringLiteral("Nenhum evento aberto: o campeonato %1 do evento %2 nao existe")
            .arg(qryEvento.fieldByName("COD_CAMPEONATO").asInteger())
            .arg(evento);
    return {};
}

std::array<int, 5> TDM::contaPendentes() const {
    std::array<int, 5> pendentes{};
    for (Tabela tabela : vak::tabelasWeb)
        pendentes[static_cast<std::size_t>(tabela)] = int(chavesPendentes(tabela).size());
    return pendentes;
}

QList<qint32> TDM::chavesPendentes(Tabela tabela) const {
    // Pending rows (MarcaWeb); the results dataset holds no other.
    const vak::Dataset &linhas = dataset(tabela);
    const QList<FieldDef> &campos = linhas.fieldDefs();
    const auto coluna = [&campos](const QByteArray &nome) {
        return int(std::find_if(campos.begin(), campos.end(),
                                [&nome](const FieldDef &campo) { return campo.name == nome; }) -
                   campos.begin());
    };
    const int web = coluna(vak::MarcaWeb::coluna);
    const int chave = coluna(vak::tabelaWeb(tabela).chave);
    QList<qint32> chaves;
    for (int linha = 0; linha < linhas.recordCount(); ++linha) {
        if (vak::MarcaWeb::pendente(linhas.textAt(linha, web)))
            chaves << linhas.textAt(linha, chave).toInt();
    }
    return chaves;
}

bool TDM::pendente(Tabela tabela) {
    return vak::MarcaWeb::pendente(dataset(tabela).fieldByName(vak::MarcaWeb::coluna).asText());
}

bool TDM::alteracao(Tabela tabela) {
    return vak::MarcaWeb::alteracao(dataset(tabela).fieldByName(vak::MarcaWeb::coluna).asText());
}

bool TDM::seguraOCiclo(Tabela tabela, const std::function<bool()> &dispensada) {
    vak::Dataset &lido = dataset(tabela);
    lido.close();
    lido.open();
    bool segura = false;
    for (lido.first(); !lido.eof(); lido.next()) {
        if (vak::MarcaWeb::seguraOCiclo(lido.fieldByName(vak::MarcaWeb::coluna).asText()) &&
            !dispensada())
            segura = true;
    }
    return segura;
}

TDM::MarcaAtras TDM::marcaLinhaAtual(Tabela tabela) {
    vak::Dataset &linha = dataset(tabela);
    const MarcaAtras marca{tabela, linha.recNo(), !pendente(tabela),
                           linha.fieldByName(vak::tabelaWeb(tabela).chave).asText()};
    linha.edit();
    linha.fieldByName(vak::MarcaWeb::coluna).setText(vak::MarcaWeb::enviado);
    return marca;
}

vak::DesfechoDaMarca TDM::desfecho(const MarcaAtras &marca, vak::DesfechoDaMarca::Tipo tipo,
                                   bool linhaMudou, std::optional<vak::Error> erro) {
    return {tipo, marca.tabela, marca.codigo, marca.jaMarcado, linhaMudou, std::move(erro)};
}

std::optional<vak::Error> TDM::marcaAtras(Tabela tabela) {
    const MarcaAtras marca = marcaLinhaAtual(tabela);
    try {
        dataset(tabela).postBehind();
    } catch (const vak::Error &e) {
        return e;
    }
    m_marcaAtras = marca;
    return std::nullopt;
}

std::optional<vak::DesfechoDaMarca> TDM::concluiMarca() {
    using Tipo = vak::DesfechoDaMarca::Tipo;
    if (!m_marcaAtras)
        return std::nullopt;
    const MarcaAtras marca = *std::exchange(m_marcaAtras, std::nullopt);
    vak::Dataset &linhas = dataset(marca.tabela);
    try {
        linhas.finishPost();
        return desfecho(marca, Tipo::Gravada, false);
    } catch (const vak::RowChanged &) {
    } catch (const vak::Error &e) {
        return desfecho(marca, Tipo::Falhou, false, e);
    }
    // The row changed before its mark was stored: the site holds an older version.
    if (!vak::tabelaWeb(marca.tabela).recebeAlteracao())
        return desfecho(marca, Tipo::MarcaMudou, true);
    try {
        linhas.storeWhileUnchanged(marca.linha, vak::MarcaWeb::coluna, vak::MarcaWeb::alterado);
        return desfecho(marca, Tipo::GravadaA, true);
    } catch (const vak::RowChanged &) {
        return desfecho(marca, Tipo::MarcaMudou, true);
    } catch (const vak::Error &e) {
        return desfecho(marca, Tipo::Falhou, true, e);
    }
}

vak::DesfechoDaMarca TDM::marcaAlteracao(Tabela tabela) {
    using Tipo = vak::DesfechoDaMarca::Tipo;
    vak::Dataset &linha = dataset(tabela);
    const MarcaAtras marca{tabela, linha.recNo(), !pendente(tabela),
                           linha.fieldByName(vak::tabelaWeb(tabela).chave).asText()};
    linha.edit();
    linha.fieldByName(vak::MarcaWeb::coluna).setText(vak::MarcaWeb::alterado);
    try {
        linha.post();
        return desfecho(marca, Tipo::Gravada, false);
    } catch (const vak::RowChanged &) {
        linha.cancel();
        return desfecho(marca, Tipo::MarcaMudou, true);
    } catch (const vak::Error &e) {
        linha.cancel();
        return desfecho(marca, Tipo::Falhou, false, e);
    }
}
