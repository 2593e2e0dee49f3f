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
        const auto lugar = [&dataset](const char *coluna) {
            return coluna ? dataset.fieldIndex(coluna) : -1;
        };
        Leitor &leitor = m_leitores[static_cast<std::size_t>(tabela)];
        for (const vak::Campo &campo : descricao.formulario)
            leitor.valores << (campo.origem == vak::Origem::Campeonato ? -1 : lugar(campo.coluna));
        leitor.chave = lugar(descricao.chave);
        leitor.marca = lugar(vak::MarcaWeb::coluna.constData());
        leitor.inicio = lugar(descricao.colunaInicio);
        leitor.existe = lugar(descricao.colunaExiste);
        leitor.nome = lugar(descricao.colunaNome);
    }
}

vak::Dataset &TDM::dataset(Tabela tabela) {
    // Casting const away is sound here because this overload runs on a TDM that is not const; the
    // switch is then written once.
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

    // Vehicles are absent from this list: the cascade opens them, through escopa, once a
    // championship row is scrolled to.
    for (vak::Dataset *dataset : {&qryOrganizador, &qryConfiguracao, &qryCampeonato, &qryResultado,
                                  &qryCategoria, &qryEvento}) {
        dataset->open();
    }

    // Order matters: escopa reads the source dataset's row as it stands at that moment, so a
    // source has to be in place before the tables scoped by it.
    escopa(Tabela::Evento);
    escopa(Tabela::Campeonato); // with the cascade when the championship has a row
    escopa(Tabela::Resultado);
}

bool TDM::interrompe() {
    return ZConnection.interrupt();
}

void TDM::escopa(Tabela tabela) {
    const vak::TabelaWeb &descricao = vak::tabelaWeb(tabela);
    vak::Dataset &escopado = dataset(tabela);
    const vak::Escopo &escopo = descricao.escopo;
    vak::Dataset &origem = escopo.origem ? dataset(*escopo.origem) : qryConfiguracao;
    // The close is needed: open() returns at once on an open dataset, and the new parameter would
    // not reach the server.
    escopado.close();
    escopado.setParam(escopo.parametro, origem.fieldByName(escopo.coluna).asInteger());
    escopado.open();
}

const char *TDM::sqlPendentesDoEvento() {
    // Built on the first call and kept for the life of the program, which keeps the returned
    // pointer valid.
    static const QByteArray sql = [] {
        QByteArrayList selects;
        for (Tabela tabela : vak::tabelasWeb) {
            const vak::TabelaWeb &descricao = vak::tabelaWeb(tabela);
            if (descricao.escopoNaVigia) {
                // The number is the enum's position, so Veiculo gives "SELECT 3, ..." and a reader
                // can turn it back into a Tabela. Reordering the enum changes what the statement
                // returns.
                selects << "SELECT " + QByteArray::number(static_cast<int>(tabela)) + ", " +
                               descricao.chave + ", WEB FROM " + descricao.nome +
                               descricao.escopoNaVigia;
            }
        }
        // The separator has no leading blank, so a scope text that another select follows has to
        // end in white space.
        return selects.join("UNION ALL ");
    }();
    return sql.constData();
}

QString TDM::semEventoAberto() {
    // Tested from the source outwards, configuration, event, championship: a later message quotes
    // codes from the earlier rows, which must exist by then.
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

void TDM::releParaEnviar(Tabela tabela) {
    if (vak::tabelaWeb(tabela).reescopaAoEnviar) {
        escopa(tabela);
        return;
    }
    vak::Dataset &lido = dataset(tabela);
    lido.close();
    lido.open();
}

QByteArray TDM::controleWeb() const {
    if (!qryOrganizador.isOpen() || qryOrganizador.isEmpty())
        return {};
    return vak::textOf(
        qryOrganizador.valueAt(qryOrganizador.recNo(), qryOrganizador.fieldIndex("CONTROLEWEB")));
}

int TDM::registros(Tabela tabela) const {
    return dataset(tabela).recordCount();
}

namespace {

// A form line's value in the type its format writes.
vak::ValorLido valorLido(const vak::FieldValue &valor, vak::Formato formato) {
    switch (formato) {
    case vak::Formato::Texto:
        return vak::textOf(valor);
    case vak::Formato::Inteiro:
        return vak::integerOf(valor);
    case vak::Formato::Numero:
    case vak::Formato::Arredondado:
        return vak::floatOf(valor);
    case vak::Formato::Data:
        return vak::dateOf(valor);
    case vak::Formato::Hora:
        return vak::timeOf(valor);
    }
    Q_UNREACHABLE();
}

} // namespace

vak::RegistroLido TDM::registro(Tabela tabela, int linha) const {
    const vak::TabelaWeb &descricao = vak::tabelaWeb(tabela);
    const Leitor &leitor = m_leitores[static_cast<std::size_t>(tabela)];
    const vak::Dataset &lido = dataset(tabela);
    const auto valor = [&lido, linha](int coluna) {
        return coluna < 0 ? vak::FieldValue{} : lido.valueAt(linha, coluna);
    };
    const auto texto = [&valor](int coluna) { return vak::textOf(valor(coluna)); };
    vak::RegistroLido registro{
        .tabela = tabela,
        .linha = linha,
        .codigo = vak::integerOf(valor(leitor.chave)),
        .marca = texto(leitor.marca),
        .controleWeb = controleWeb(),
        .valores = {},
        .textoInicio = texto(leitor.inicio),
        .textoExiste = texto(leitor.existe),
        .nome = texto(leitor.nome),
    };
    registro.valores.reserve(descricao.formulario.size());
    for (qsizetype i = 0; i < descricao.formulario.size(); ++i) {
        const vak::Campo &campo = descricao.formulario[i];
        const int coluna = leitor.valores[i];
        if (coluna >= 0) {
            registro.valores << valorLido(lido.valueAt(linha, coluna), campo.formato);
            continue;
        }
        // The championship's code, from its current row (none: NULL).
        const vak::FieldValue campeonato =
            qryCampeonato.isOpen() && !qryCampeonato.isEmpty()
                ? qryCampeonato.valueAt(qryCampeonato.recNo(), qryCampeonato.fieldIndex("CODIGO"))
                : vak::FieldValue{};
        registro.valores << valorLido(campeonato, campo.formato);
    }
    return registro;
}

std::optional<vak::RegistroLido> TDM::registroAtual(Tabela tabela) const {
    const vak::Dataset &lido = dataset(tabela);
    if (!lido.isOpen() || lido.isEmpty())
        return std::nullopt;
    return registro(tabela, lido.recNo());
}

bool TDM::seguraOCiclo(Tabela tabela,
                       const std::function<bool(const vak::RegistroLido &)> &dispensada) {
    vak::Dataset &lido = dataset(tabela);
    lido.close();
    lido.open();
    const int marca = m_leitores[static_cast<std::size_t>(tabela)].marca;
    bool segura = false;
    for (int linha = 0; linha < lido.recordCount(); ++linha) {
        if (vak::MarcaWeb::seguraOCiclo(vak::textOf(lido.valueAt(linha, marca))) &&
            !dispensada(registro(tabela, linha)))
            segura = true;
    }
    return segura;
}

vak::Dataset &TDM::linhaDo(const vak::RegistroLido &registro) {
    vak::Dataset &lido = dataset(registro.tabela);
    const int chave = m_leitores[static_cast<std::size_t>(registro.tabela)].chave;
    if (registro.linha >= lido.recordCount() ||
        vak::integerOf(lido.valueAt(registro.linha, chave)) != registro.codigo)
        throw vak::Error(QStringLiteral("%1: o registro %2 nao esta mais na leitura")
                             .arg(lido.name())
                             .arg(registro.codigo));
    lido.moveTo(registro.linha);
    return lido;
}

TDM::MarcaAtras TDM::marcaDe(const vak::RegistroLido &registro) {
    return {registro.tabela, registro.linha, !registro.pendente(),
            QByteArray::number(registro.codigo)};
}

const vak::Dataset &TDM::leitura(Tabela tabela) const {
    return dataset(tabela);
}

void TDM::acompanhaMudancas(Tabela tabela, const std::function<void()> &mudou) {
    vak::Dataset &lido = dataset(tabela);
    lido.afterChange = mudou;
    lido.afterRowStored = [mudou](int) { mudou(); };
}

vak::DesfechoDaMarca TDM::desfecho(const MarcaAtras &marca, vak::DesfechoDaMarca::Tipo tipo,
                                   bool linhaMudou, std::optional<vak::Error> erro) {
    return {tipo, marca.tabela, marca.codigo, marca.jaMarcado, linhaMudou, std::move(erro)};
}

std::optional<vak::Error> TDM::marcaAtras(const vak::RegistroLido &registro) {
    try {
        vak::Dataset &linha = linhaDo(registro);
        linha.edit();
        linha.fieldByName(vak::MarcaWeb::coluna).setText(vak::MarcaWeb::enviado);
        linha.postBehind();
    } catch (const vak::Error &e) {
        return e;
    }
    m_marcaAtras = marcaDe(registro);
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

vak::DesfechoDaMarca TDM::marcaAlteracao(vak::RegistroLido &registro) {
    using Tipo = vak::DesfechoDaMarca::Tipo;
    const MarcaAtras marca = marcaDe(registro);
    vak::Dataset *lido = nullptr;
    try {
        lido = &linhaDo(registro);
    } catch (const vak::Error &e) {
        return desfecho(marca, Tipo::Falhou, false, e);
    }
    vak::Dataset &linha = *lido;
    linha.edit();
    linha.fieldByName(vak::MarcaWeb::coluna).setText(vak::MarcaWeb::alterado);
    try {
        linha.post();
        registro = this->registro(registro.tabela, registro.linha); // it reads "A" now
        return desfecho(marca, Tipo::Gravada, false);
    } catch (const vak::RowChanged &) {
        linha.cancel();
        return desfecho(marca, Tipo::MarcaMudou, true);
    } catch (const vak::Error &e) {
        linha.cancel();
        return desfecho(marca, Tipo::Falhou, false, e);
    }
}
