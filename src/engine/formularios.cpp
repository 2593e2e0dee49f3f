#include "engine/formularios.h"

#include "db/codepage.h"
#include "uDM.h"

namespace vak {

namespace {

QByteArray linha(const char *nome, const QByteArray &valor) {
    return QByteArray(nome) + '=' + valor;
}

QByteArray texto(Dataset &dataset, const char *coluna) {
    return dataset.fieldByName(coluna).asText();
}

QByteArray inteiro(Dataset &dataset, const char *coluna) {
    return QByteArray::number(dataset.fieldByName(coluna).asInteger());
}

} // namespace

Formularios::Formularios(TDM &dm, Regional regional) : m_dm(dm), m_regional(std::move(regional)) {}

QByteArray Formularios::ansi(const QString &texto) const {
    return CodePage::unicodeToAnsi(texto);
}

QList<QByteArray> Formularios::cabecalho() const {
    return {"cadastra=sim", "MM_insert=form1",
            linha("CONTROLEWEB", texto(m_dm.qryOrganizador, "CONTROLEWEB"))};
}

QByteArray Formularios::campeonatoAtual() const {
    return inteiro(m_dm.qryCampeonato, "CODIGO");
}

QList<QByteArray> Formularios::campeonato() const {
    Dataset &c = m_dm.qryCampeonato;
    return cabecalho() << linha("CODIGO", inteiro(c, "CODIGO"))
                       << linha("CAMPEONATO", texto(c, "CAMPEONATO"))
                       << linha("DETALHES", texto(c, "DETALHES"))
                       << linha("BONUS", texto(c, "BONUS"))
                       << linha("TEMPO_MINIMO", texto(c, "TEMPO_MINIMO"))
                       << linha("JEEP", texto(c, "JEEP"))
                       << linha("PATROCINADOR", texto(c, "PATROCINADOR"));
}

QList<QByteArray> Formularios::categoria() const {
    Dataset &c = m_dm.qryCategoria;
    const QString tempoMinimo = m_regional.generalNumber(c.fieldByName("TEMPO_MINIMO").asFloat());
    return cabecalho() << linha("CODIGO", inteiro(c, "CODIGO"))
                       << linha("CATEGORIA", texto(c, "CATEGORIA"))
                       << linha("SIGLA", texto(c, "SIGLA"))
                       << linha("DESCRICAO", texto(c, "DESCRICAO"))
                       << linha("CODIGO_CAMP", inteiro(c, "COD_CAMPEONATO"))
                       << linha("TEMPO_MINIMO", ansi(tempoMinimo))
                       << linha("COD_CAMPEONATO", campeonatoAtual());
}

QList<QByteArray> Formularios::evento() const {
    Dataset &e = m_dm.qryEvento;
    const QString data = m_regional.date(e.fieldByName("DATA").asDate());
    return cabecalho() << linha("CODIGO", inteiro(e, "CODIGO"))
                       << linha("EVENTO", texto(e, "EVENTO")) << linha("DATA", ansi(data))
                       << linha("LOCAL", texto(e, "LOCAL"))
                       << linha("COD_CAMPEONATO", inteiro(e, "COD_CAMPEONATO"));
}

QList<QByteArray> Formularios::veiculo() const {
    Dataset &v = m_dm.qryVeiculo;
    QList<QByteArray> form = cabecalho();
    form << linha("CODIGO", inteiro(v, "CODIGO"));
    for (const char *coluna : {"PLACA", "VEICULO", "PILOTO", "CIDADE", "DETALHES_VEICULO", "EQUIPE",
                               "EMAIL", "CELULAR", "WEB", "CPF", "CNH"}) {
        form << linha(coluna, texto(v, coluna));
    }
    form << linha("COD_CAMPEONATO", campeonatoAtual());
    return form;
}

QList<QByteArray> Formularios::resultado() const {
    Dataset &r = m_dm.qryResultado;
    auto numero = [&](const char *coluna) {
        return ansi(m_regional.generalNumber(r.fieldByName(coluna).asFloat()));
    };
    QList<QByteArray> form = cabecalho();
    form << linha("CODIGO", inteiro(r, "CODIGO")) << linha("COD_EVENTO", inteiro(r, "COD_EVENTO"))
         << linha("COD_VEICULO", inteiro(r, "COD_VEICULO"))
         << linha("COD_CATEGORIA", inteiro(r, "COD_CATEGORIA"))
         << linha("LADO_PISTA", texto(r, "LADO_PISTA"))
         << linha("VEL_FINAL", ansi(m_regional.wholeNumber(r.fieldByName("VEL_FINAL").asFloat())))
         << linha("STATUS", texto(r, "STATUS")) << linha("BATERIA", texto(r, "BATERIA"))
         << linha("DATA", ansi(m_regional.date(r.fieldByName("DATA").asDate())))
         << linha("HORA", ansi(m_regional.time(r.fieldByName("HORA").asTime())));
    for (const char *coluna : {"REACAO", "TPISTA", "TFINAL", "TPES", "T50", "TBONUS",
                               "TPENALIZACAO", "TVEL_FINAL", "T100"}) {
        form << linha(coluna, numero(coluna));
    }
    form << linha("RACE", inteiro(r, "RACE")) << linha("COD_CAMPEONATO", campeonatoAtual());
    if (texto(r, "WEB") == "A")
        form << "alterar=sim";
    return form;
}

} // namespace vak
