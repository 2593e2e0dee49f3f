/*
 * Builds the datasets that read the timing system's tables, ties them to one connection and keeps
 * them narrowed to the open event and its championship. The constructor sets up the uploaded
 * tables from their vak::tabelaWeb descriptions. conectabanco() then opens the connection and
 * scopes the tables in dependency order, since escopa() takes each table's parameter from the
 * current row of another dataset. A move in qryCampeonato re-scopes categories and vehicles.
 * semEventoAberto() and contaPendentes() report on the rows these steps loaded, so their answers
 * are meaningful only after conectabanco().
 */
#include "uDM.h"

#include <algorithm>

using vak::FieldDef;
using vak::Tabela;
using FT = vak::FieldType;

// Null at start-up. A TDM object defined here would be constructed before the field lists below,
// which its constructor needs.
TDM *DM = nullptr;

namespace {

// An uploaded table's dataset, selecting what its description says.
vak::Dataset datasetDe(const QString &nome, vak::DbConnection &banco, Tabela tabela) {
    const vak::TabelaWeb &descricao = vak::tabelaWeb(tabela);
    return vak::Dataset(nome, banco, descricao.consulta, descricao.nome, *descricao.campos);
}

} // namespace

const QList<FieldDef> TDM::camposCampeonato = {
    {"CODIGO", FT::Integer},       {"CAMPEONATO", FT::Text, 75},     {"DETALHES", FT::Text, 250},
    {"WEB", FT::Text, 1},          {"BONUS", FT::Text, 1},           {"TEMPO_MINIMO", FT::Text, 1},
    {"JEEP", FT::Text, 1},         {"PATROCINADOR", FT::Text, 30},   {"LOGOTIPO", FT::Text, 150},
    {"LARG_LANCADA", FT::Text, 1}, {"VEL_MAX_LANCADO", FT::Integer},
};

const QList<FieldDef> TDM::camposOrganizador = {
    {"CODIGO", FT::Integer},     {"ORGANIZADOR", FT::Text, 80}, {"FONE", FT::Text, 15},
    {"SITE", FT::Text, 100},     {"EMAIL", FT::Text, 100},      {"CIDADE", FT::Text, 80},
    {"ATIVO", FT::Text, 1},      {"WEB", FT::Text, 1},          {"CONTROLEWEB", FT::Text, 45},
    {"OP_MONITOR", FT::Integer},
};

const QList<FieldDef> TDM::camposEvento = {
    {"CODIGO", FT::Integer},
    {"EVENTO", FT::Text, 120},
    {"DATA", FT::Date},
    {"LOCAL", FT::Text, 50},
    {"COD_CAMPEONATO", FT::Integer},
    {"WEB", FT::Text, 1},
    {"LOGOTIPO_EVENTO", FT::Text, 200},
    {"COMPRIMENTO_PISTA", FT::Integer},
    {"APROVA_AUTO", FT::Text, 1},
    {"DIAL_AUTO", FT::Text, 1},
    {"PARCIAL01", FT::Integer},
    {"PARCIAL02", FT::Integer},
    {"PARCIAL03", FT::Integer},
    {"QRCODE_TEMPOS", FT::Text, 200},
    {"LINK_TEMPOS_SITE", FT::Text, 200},
    {"IMG_QRCODE", FT::Blob},
    {"IMG_LOGO_EVENTO", FT::Blob},
};

// COD_EVENTO_ABERTO names the open event; semEventoAberto() quotes it when that event has no row.
const QList<FieldDef> TDM::camposConfiguracao = {
    {"CODIGO", FT::Integer},     {"IMPRESSORA_TICKET", FT::Text, 1},
    {"LADO_PISTA", FT::Text, 1}, {"S_50M", FT::Text, 10},
    {"S_100M", FT::Text, 10},    {"PRINT_TICKET_AUTO", FT::Text, 1},
    {"AUTO_START", FT::Text, 1}, {"COD_EVENTO_ABERTO", FT::Integer},
};

const QList<FieldDef> TDM::camposVeiculo = {
    {"CODIGO", FT::Integer},      {"PLACA", FT::Text, 8},
    {"VEICULO", FT::Text, 60},    {"PILOTO", FT::Text, 60},
    {"CIDADE", FT::Text, 70},     {"DETALHES_VEICULO", FT::Text, 250},
    {"EQUIPE", FT::Text, 100},    {"EMAIL", FT::Text, 75},
    {"CELULAR", FT::Text, 15},    {"COD_CAMPEONATO", FT::Integer},
    {"WEB", FT::Text, 1},         {"CPF", FT::Text, 14},
    {"CNH", FT::Text, 14},        {"FOTO", FT::Text, 200},
    {"TMP_DIAL", FT::Float},      {"NOSHARK", FT::Text, 1},
    {"APELIDO", FT::Text, 15},    {"RG", FT::Text, 12},
    {"TMP_DIAL_AUTO", FT::Float}, {"DT_HR_CAD", FT::DateTime},
    {"FOTO_PILOTO", FT::Blob},
};

const QList<FieldDef> TDM::camposCategoria = {
    {"CODIGO", FT::Integer},          {"SIGLA", FT::Text, 5},
    {"CATEGORIA", FT::Text, 50},      {"DESCRICAO", FT::Text, 200},
    {"COD_CAMPEONATO", FT::Integer},  {"WEB", FT::Text, 1},
    {"TEMPO_MINIMO", FT::Float},      {"RECORD_TEMPO", FT::Float},
    {"RECORD_PILOTO", FT::Text, 100}, {"DATA_RECORD", FT::Date},
    {"MIN_PISTA_TOTAL", FT::Text, 1}, {"TEMPO_MAX", FT::Float},
    {"TXT_PAINEL", FT::Text, 5},      {"SHARKTANK", FT::Text, 1},
    {"TREE_MODE", FT::Integer},       {"MATA_MATA", FT::Text, 1},
    {"LISTA", FT::Text, 1},           {"DIAL_AUTO", FT::Text, 1},
};

// WEB is the upload mark. contaPendentes() finds it by name, so its position in a list is free,
// but the name must stay.
const QList<FieldDef> TDM::camposResultado = {
    {"CODIGO", FT::Integer},
    {"COD_EVENTO", FT::Integer},
    {"COD_VEICULO", FT::Integer},
    {"COD_CATEGORIA", FT::Integer},
    {"LADO_PISTA", FT::Text, 8},
    {"STATUS", FT::Text, 10},
    {"BATERIA", FT::Text, 2},
    {"DATA", FT::Date},
    {"HORA", FT::Time},
    {"REACAO", FT::Float},
    {"TPISTA", FT::Float},
    {"TFINAL", FT::Float},
    {"TPES", FT::Float},
    {"WEB", FT::Text, 1},
    {"TBONUS", FT::Float},
    {"TPENALIZACAO", FT::Float},
    {"TVEL_FINAL", FT::Float},
    {"T100", FT::Float},
    {"T50", FT::Float},
    {"VEL_INICIAL", FT::Integer},
    {"VEL_FINAL", FT::Float},
    {"VEL_PARC1", FT::Float},
    {"VEL_PARC2", FT::Float},
    {"SMS_ENVIADO", FT::Text, 1},
    {"WHATS_ENVIADO", FT::Text, 1},
    {"DIAL", FT::Float},
    {"SHARKTANK", FT::Text, 1},
    {"LISTA", FT::Text, 1},
    {"DT_HR_ATUAL", FT::DateTime},
    {"TMP_ALVO", FT::Float},
    {"NA_MOSCA", FT::Float},
    {"RACE", FT::Integer},
};

// The datasets keep to the member order of the class, where ZConnection comes first: it exists
// before a dataset receives it and is destroyed after them.
TDM::TDM(QObject *parent)
    : QObject(parent), qryCampeonato(datasetDe("qryCampeonato", ZConnection, Tabela::Campeonato)),
      qryOrganizador("qryOrganizador", ZConnection, "select * from organizador\n", "organizador",
                     camposOrganizador),
      qryEvento(datasetDe("qryEvento", ZConnection, Tabela::Evento)),
      qryConfiguracao("qryConfiguracao", ZConnection, "SELECT * FROM CONFIGURACAO", "CONFIGURACAO",
                      camposConfiguracao),
      qryVeiculo(datasetDe("qryVeiculo", ZConnection, Tabela::Veiculo)),
      qryCategoria(datasetDe("qryCategoria", ZConnection, Tabela::Categoria)),
      qryResultado(datasetDe("qryResultado", ZConnection, Tabela::Resultado)) {
    // Set before anything is opened, so the first row that conectabanco() loads already triggers
    // the cascade.
    qryCampeonato.afterScroll = [this] { qryCampeonatoAfterScroll(); };
    for (Tabela tabela : vak::tabelasWeb) {
        const vak::TabelaWeb &descricao = vak::tabelaWeb(tabela);
        vak::Dataset &dataset = this->*descricao.dataset;
        // The mark "S" is stored only while the row holds what its form sent (the mark itself
        // is the changed column, compared as well).
        dataset.storeGuard = descricao.colunasEnviadas();
        dataset.setKeyColumn(descricao.chave);
    }
}

void TDM::qryCampeonatoAfterScroll() {
    escopa(Tabela::Categoria);
    escopa(Tabela::Veiculo);
}

// Can be called again with other settings: the old connection is closed first, and the new values
// are in place before it opens. qryVeiculo is missing from the list of datasets opened here
// because the championship cascade opens it.
void TDM::conectabanco(const vak::DbSettings &settings) {
    ZConnection.close();
    ZConnection.setSettings(settings);
    ZConnection.setHostName(settings.host);
    ZConnection.open();

    for (vak::Dataset *dataset : {&qryOrganizador, &qryConfiguracao, &qryCampeonato, &qryResultado,
                                  &qryCategoria, &qryEvento}) {
        dataset->open();
    }

    // The order matters: the open event comes from the configuration row and the championship from
    // the event row. Scoping the championship first would use the COD_CAMPEONATO of whichever
    // event row was current before.
    escopa(Tabela::Evento);
    escopa(Tabela::Campeonato); // with the cascade when the championship has a row
    escopa(Tabela::Resultado);
}

// Reloads one table for the current row of the dataset its scope names. That origin must already
// be open and scoped itself. The description holds pointers to members, so `this->*` picks this
// module's own datasets.
void TDM::escopa(Tabela tabela) {
    const vak::TabelaWeb &descricao = vak::tabelaWeb(tabela);
    vak::Dataset &dataset = this->*descricao.dataset;
    const vak::Escopo &escopo = descricao.escopo;
    dataset.close();
    dataset.setParam(escopo.parametro,
                     (this->*escopo.origem).fieldByName(escopo.coluna).asInteger());
    dataset.open();
}

// Builds the query on the first call and keeps it in a static, so the returned pointer stays valid
// for later callers.
const char *TDM::sqlPendentesDoEvento() {
    static const QByteArray sql = [] {
        QByteArrayList selects;
        for (Tabela tabela : vak::tabelasWeb) {
            const vak::TabelaWeb &descricao = vak::tabelaWeb(tabela);
            if (descricao.escopoNaVigia) {
                // The table's number is the first column, so a row of the union can be traced to
                // its table. escopoNaVigia is appended directly to the table name and directly
                // followed by "UNION ALL ", so it must bring its own space at both ends.
                selects << "SELECT " + QByteArray::number(static_cast<int>(tabela)) + ", " +
                               descricao.chave + ", WEB FROM " + descricao.nome +
                               descricao.escopoNaVigia;
            }
        }
        return selects.join("UNION ALL ");
    }();
    return sql.constData();
}

// Returns an empty text when an event is open, otherwise the reason. The checks follow the scoping
// order, as each message quotes a row the previous check proved present: with COD_EVENTO_ABERTO 12
// and an event row pointing to championship 3 that has no row, it says "o campeonato 3 do evento
// 12 nao existe".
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

// Counts from the rows already loaded, without querying the database, so changes made elsewhere
// show only after a reload.
std::array<int, 5> TDM::contaPendentes() const {
    // Rows whose mark is not "S"; the results dataset holds no other.
    const auto naoEnviados = [](const vak::Dataset &dataset) {
        const QList<FieldDef> &campos = dataset.fieldDefs();
        const auto web = std::find_if(campos.begin(), campos.end(),
                                      [](const FieldDef &campo) { return campo.name == "WEB"; });
        // The position in the field list serves as the column index for textAt(); in camposEvento,
        // WEB is at 5. A description without WEB would give an index past the last column.
        const int coluna = static_cast<int>(web - campos.begin());
        int pendentes = 0;
        // Reads by row number and leaves the current row alone, so counting championships does not
        // set off the cascade. Marks "S", "N" and empty count as 2.
        for (int linha = 0; linha < dataset.recordCount(); ++linha)
            pendentes += dataset.textAt(linha, coluna) != "S";
        return pendentes;
    };
    // Indexed by the value of Tabela, which must therefore stay below 5. Slots start at zero.
    std::array<int, 5> pendentes{};
    for (Tabela tabela : vak::tabelasWeb)
        pendentes[static_cast<std::size_t>(tabela)] =
            naoEnviados(this->*vak::tabelaWeb(tabela).dataset);
    return pendentes;
}
