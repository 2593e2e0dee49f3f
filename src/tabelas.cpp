/*
 * Describes, as constant data, how five database tables go to the web site: the select, the rows
 * still waiting, the page posted to, the form fields and the messages. Callers fetch one
 * description with tabelaWeb(); colunasEnviadas() and recebeAlteracao() derive their answers from
 * its form list, so editing that list changes both. The SQL is joined at compile time from
 * adjacent literals, which is why its shared pieces are macros rather than constants. Nothing here
 * runs a query or sends a post.
 */
#include "tabelas.h"

#include "uDM.h"

namespace vak {

namespace {

// Pieces of the selects, shared by the datasets and the watch. The open event's results the cycle
// sends, after "where COD_EVENTO=...".
#define VAK_FILTRO_RESULTADOS                                                                      \
    "and (UPPER(SHARKTANK) = UPPER('N'))\n"                                                        \
    "and (UPPER(LISTA) = UPPER('N'))\n"                                                            \
    "and web<>'S'\n"
// The open event and its championship, as the server finds them.
#define VAK_EVENTO_ABERTO "(SELECT COD_EVENTO_ABERTO FROM CONFIGURACAO LIMIT 1)"
// With no event open the inner select gives NULL, no evento row matches it, and this select gives
// NULL too. A filter such as "COD_CAMPEONATO = NULL" is true for no row, so nothing is found
// instead of every championship's rows.
#define VAK_CAMPEONATO_ABERTO                                                                      \
    "(SELECT COD_CAMPEONATO FROM evento WHERE CODIGO = " VAK_EVENTO_ABERTO ")"
// Every mark but exactly "S" (NULL, "s", "N", "A") is sent, as the transfers read it.
#define VAK_NAO_ENVIADO " AND NOT (WEB <=> BINARY 'S')\n"

// The two formats the forms use most, named short so that each field stays on one line.
constexpr Formato I = Formato::Inteiro;
// The format follows the column, not its name: TEMPO_MINIMO is sent as N for a category but as
// text for a championship. Form entries that give only two values leave format and origin to the
// defaults of Campo.
constexpr Formato N = Formato::Numero;

} // namespace

// Lists the database columns the form reads, once each and in form order. The category form has
// seven fields but yields six columns, because CODIGO_CAMP and COD_CAMPEONATO both read
// COD_CAMPEONATO.
QList<QByteArray> TabelaWeb::colunasEnviadas() const {
    QList<QByteArray> colunas;
    for (const Campo &campo : formulario) {
        // A null column marks a field with no column behind it, such as COD_CAMPEONATO in the
        // results form. It has to be tested first, or an empty name would enter the list.
        if (campo.coluna && !colunas.contains(campo.coluna))
            colunas << campo.coluna;
    }
    return colunas;
}

// Looks for the column, not the form name, so the results form counts through its "alterar" field
// just as the vehicle form does through "WEB". The other three forms read no WEB column and give
// false. The match is case-sensitive: a column written "web" in a form list would not be found.
bool TabelaWeb::recebeAlteracao() const {
    return colunasEnviadas().contains("WEB");
}

// The reference stays valid until the program ends, so callers may keep it.
const TabelaWeb &tabelaWeb(Tabela tabela) {
    // Built on the first call and shared by all later ones. In each entry the parameter named in
    // the inner braces must match the placeholder in its select, as "cod_camp" matches :cod_camp.
    // Those braces also name the dataset and column the parameter depends on: the configuration
    // leads to the event, the event to the championship and the results, and the championship to
    // categories and vehicles.
    static const TabelaWeb tabelas[] = {
        {Tabela::Campeonato,
         &TDM::qryCampeonato,
         "campeonato",
         "CODIGO",
         "select * from campeonato\n"
         "where codigo=:codigo\n"
         "order by campeonato",
         &TDM::camposCampeonato,
         {"codigo", &TDM::qryEvento, "COD_CAMPEONATO"},
         " WHERE CODIGO = " VAK_CAMPEONATO_ABERTO VAK_NAO_ENVIADO,
         false,
         false,
         false,
         "/server/cad_campeonato.php",
         {{"CODIGO", "CODIGO", I},
          {"CAMPEONATO", "CAMPEONATO"},
          {"DETALHES", "DETALHES"},
          {"BONUS", "BONUS"},
          {"TEMPO_MINIMO", "TEMPO_MINIMO"}, // a text column in this table
          {"JEEP", "JEEP"},
          {"PATROCINADOR", "PATROCINADOR"}},
         "Iniciando cadastro de Campeonato.",
         nullptr,
         "Campeonato cadastrado com sucesso.",
         "Campeonato ja existe no sistema web.",
         nullptr,
         "Campeonato ja cadastrado sistema web.",
         "Botao Campeonato",
         "Nao foi todos Campeonato"},
        {Tabela::Categoria,
         &TDM::qryCategoria,
         "categoria",
         "CODIGO",
         "select * from categoria\n"
         "where COD_CAMPEONATO=:cod_campeonato\n"
         "order by sigla",
         &TDM::camposCategoria,
         {"cod_campeonato", &TDM::qryCampeonato, "CODIGO"},
         " WHERE COD_CAMPEONATO = " VAK_CAMPEONATO_ABERTO VAK_NAO_ENVIADO,
         true,
         false,
         false,
         "/server/cad_categorias.php",
         {{"CODIGO", "CODIGO", I},
          {"CATEGORIA", "CATEGORIA"},
          {"SIGLA", "SIGLA"},
          {"DESCRICAO", "DESCRICAO"},
          {"CODIGO_CAMP", "COD_CAMPEONATO", I},
          {"TEMPO_MINIMO", "TEMPO_MINIMO", N},
          {"COD_CAMPEONATO", "COD_CAMPEONATO", I, Origem::Campeonato}},
         "Iniciando cadastro de Categoria: ",
         "CATEGORIA",
         "Categoria cadastrado com sucesso.",
         "Categoria ja existe no sistema web.",
         nullptr,
         "Categoria ja cadastrado sistema web.",
         "Botao Categoria",
         "Nao foi todas Categorias"},
        {Tabela::Evento,
         &TDM::qryEvento,
         "evento",
         "CODIGO",
         "select * from evento\n"
         "where codigo=:codigo",
         &TDM::camposEvento,
         {"codigo", &TDM::qryConfiguracao, "COD_EVENTO_ABERTO"},
         nullptr,
         false,
         true,
         false,
         "/server/cad_evento.php",
         {{"CODIGO", "CODIGO", I},
          {"EVENTO", "EVENTO"},
          {"DATA", "DATA", Formato::Data},
          {"LOCAL", "LOCAL"},
          {"COD_CAMPEONATO", "COD_CAMPEONATO", I}},
         "Iniciando cadastro do Evento.",
         nullptr,
         "Evento cadastrado com sucesso.",
         "Evento ja existe no sistema web.",
         nullptr,
         "",
         "Botao Evento",
         "Nao foi todos Eventos"},
        {Tabela::Veiculo,
         &TDM::qryVeiculo,
         "veiculo",
         "CODIGO",
         "select * from veiculo\n"
         "where cod_campeonato=:cod_camp\n"
         "order by piloto\n",
         &TDM::camposVeiculo,
         {"cod_camp", &TDM::qryCampeonato, "CODIGO"},
         " WHERE COD_CAMPEONATO = " VAK_CAMPEONATO_ABERTO VAK_NAO_ENVIADO,
         true,
         false,
         false,
         "/server/cad_veiculo.php",
         {{"CODIGO", "CODIGO", I},
          {"PLACA", "PLACA"},
          {"VEICULO", "VEICULO"},
          {"PILOTO", "PILOTO"},
          {"CIDADE", "CIDADE"},
          {"DETALHES_VEICULO", "DETALHES_VEICULO"},
          {"EQUIPE", "EQUIPE"},
          {"EMAIL", "EMAIL"},
          {"CELULAR", "CELULAR"},
          {"WEB", "WEB"}, // the vehicle's mark as it stands when sent
          {"CPF", "CPF"},
          {"CNH", "CNH"},
          {"COD_CAMPEONATO", "COD_CAMPEONATO", I, Origem::Campeonato}},
         "Iniciando cadastro de Veiculo: ",
         "PILOTO",
         "Veiculo cadastrado com sucesso.",
         "Veiculo ja existe no sistema web. ",
         "PLACA",
         "Veiculo ja cadastrado sistema web.",
         "Botao Veiculos",
         "Nao foi todos Veiculos"},
        {Tabela::Resultado,
         &TDM::qryResultado,
         "RESULTADOS",
         "CODIGO",
         "select * from RESULTADOS\n"
         "where COD_EVENTO=:COD_EVENTO\n" VAK_FILTRO_RESULTADOS "order by CODigo\n\n",
         &TDM::camposResultado,
         {"COD_EVENTO", &TDM::qryEvento, "CODIGO"},
         "\nwhere COD_EVENTO=" VAK_EVENTO_ABERTO "\n" VAK_FILTRO_RESULTADOS,
         true,
         false,
         true,
         "/server/cad_resultado.php",
         {{"CODIGO", "CODIGO", I},
          {"COD_EVENTO", "COD_EVENTO", I},
          {"COD_VEICULO", "COD_VEICULO", I},
          {"COD_CATEGORIA", "COD_CATEGORIA", I},
          {"LADO_PISTA", "LADO_PISTA"},
          {"VEL_FINAL", "VEL_FINAL", Formato::Arredondado},
          {"STATUS", "STATUS"},
          {"BATERIA", "BATERIA"},
          {"DATA", "DATA", Formato::Data},
          {"HORA", "HORA", Formato::Hora},
          {"REACAO", "REACAO", N},
          {"TPISTA", "TPISTA", N},
          {"TFINAL", "TFINAL", N},
          {"TPES", "TPES", N},
          {"T50", "T50", N},
          {"TBONUS", "TBONUS", N},
          {"TPENALIZACAO", "TPENALIZACAO", N},
          {"TVEL_FINAL", "TVEL_FINAL", N},
          {"T100", "T100", N},
          {"RACE", "RACE", I},
          // A result holds no championship: it is scoped by its event.
          {"COD_CAMPEONATO", nullptr, I, Origem::Campeonato},
          {"alterar", "WEB", Formato::Texto, Origem::Alteracao}},
         "Iniciando cadastro de Resultado: ",
         "CODIGO",
         "Resultado cadastrado com sucesso.",
         "Resultado ja existe no sistema web.",
         nullptr,
         "Resultado ja cadastrado sistema web.",
         "Botao Resultados",
         "Nao foi todos Resultados"},
    };
    // The enumerator is used directly as the index; the Tabela value that opens each entry is not
    // searched. The entries must therefore keep the order of the enumerators, counted from 0:
    // Campeonato 0, Categoria 1, Evento 2, Veiculo 3, Resultado 4. A new table needs its entry at
    // the matching place.
    return tabelas[static_cast<int>(tabela)];
}

} // namespace vak
