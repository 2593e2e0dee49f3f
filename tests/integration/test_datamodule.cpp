// The data module on its own, on the test's thread: the connect step scopes the datasets to the
// event the timing system has open, against the private database server.

#include "toolwindow.h"

namespace {

// The sample event of the window tests, and a data module of the test's own.
class DataModuleTest : public ToolWindowTest {
protected:
    TDM dataModule;
};

// The keys of the table's records as the data module hands them out, in its order.
QList<int> codes(const TDM &dataModule, vak::Tabela tabela) {
    QList<int> result;
    for (int linha = 0; linha < dataModule.registros(tabela); ++linha)
        result << dataModule.registro(tabela, linha).codigo;
    return result;
}

TEST_F(DataModuleTest, DatasetsAreScopedToTheOpenEvent) {
    seedEvent();
    dataModule.conectabanco(testDb().settings());

    EXPECT_EQ(codes(dataModule, vak::Tabela::Evento), QList<int>{7});
    EXPECT_EQ(codes(dataModule, vak::Tabela::Campeonato), QList<int>{3});
    // Results: event 7, SHARKTANK and LISTA "N" in either case, WEB not NULL
    // and not "S", by code.
    EXPECT_EQ(codes(dataModule, vak::Tabela::Resultado), (QList<int>{1000, 1001, 1006}));
    // Moving through the championship re-scoped these two.
    EXPECT_EQ(codes(dataModule, vak::Tabela::Categoria),
              (QList<int>{12, 11, 10})); // by SIGLA: AA, D2, PRO
    EXPECT_EQ(codes(dataModule, vak::Tabela::Veiculo), (QList<int>{102, 101, 100})); // by PILOTO
    EXPECT_EQ(dataModule.controleWeb(), "ctl=Secreto&42");
    EXPECT_EQ(dataModule.registro(vak::Tabela::Resultado, 0).controleWeb, "ctl=Secreto&42");
}

TEST_F(DataModuleTest, EmptyConfigurationScopesToEventZero) {
    seedEvent();
    testDb().exec(
        "DELETE FROM CONFIGURACAO; UPDATE RESULTADOS SET COD_EVENTO = 0 WHERE CODIGO = 1000");
    dataModule.conectabanco(testDb().settings());

    EXPECT_TRUE(dataModule.leitura(vak::Tabela::Evento).isEmpty());
    EXPECT_TRUE(dataModule.leitura(vak::Tabela::Campeonato).isEmpty());
    EXPECT_EQ(codes(dataModule, vak::Tabela::Resultado), QList<int>{1000});
    EXPECT_FALSE(dataModule.leitura(vak::Tabela::Veiculo).isOpen());
}

TEST_F(DataModuleTest, OpenEventWithoutChampionshipKeepsThePreviousCategoriesAndVehicles) {
    seedEvent();
    dataModule.conectabanco(testDb().settings());
    testDb().exec("UPDATE CONFIGURACAO SET COD_EVENTO_ABERTO = 8");
    dataModule.conectabanco(testDb().settings());

    EXPECT_EQ(codes(dataModule, vak::Tabela::Evento), QList<int>{8});
    EXPECT_TRUE(dataModule.leitura(vak::Tabela::Campeonato).isEmpty());
    EXPECT_EQ(codes(dataModule, vak::Tabela::Resultado), QList<int>{2000});
    EXPECT_EQ(dataModule.leitura(vak::Tabela::Categoria).recordCount(), 3);
    EXPECT_EQ(dataModule.leitura(vak::Tabela::Veiculo).recordCount(), 3);
    // The cascade on the empty championship re-scopes both to championship 0.
    dataModule.qryCampeonatoAfterScroll();
    EXPECT_TRUE(dataModule.leitura(vak::Tabela::Categoria).isEmpty());
    EXPECT_TRUE(dataModule.leitura(vak::Tabela::Veiculo).isEmpty());
}

} // namespace

namespace {

// Storing a confirmed record's mark returns what it came to, for the engine to decide on: the
// store runs behind while the timing system may write the row, its mark, or delete it.
TEST_F(DataModuleTest, AMarksStoreSaysWhatItCameTo) {
    using Tipo = vak::DesfechoDaMarca::Tipo;
    const struct {
        const char *caso;
        vak::Tabela tabela;
        const char *meanwhile; // what the timing system writes while the store runs
        Tipo tipo;
        const char *markAfter;
    } casos[] = {
        {"nothing written", vak::Tabela::Resultado, nullptr, Tipo::Gravada, "S"},
        {"a sent column corrected", vak::Tabela::Resultado,
         "UPDATE RESULTADOS SET STATUS = 'DQ' WHERE CODIGO = 1000", Tipo::GravadaA, "A"},
        {"the row and its mark", vak::Tabela::Resultado,
         "UPDATE RESULTADOS SET STATUS = 'DQ', WEB = '' WHERE CODIGO = 1000", Tipo::MarcaMudou, ""},
        {"the row deleted", vak::Tabela::Resultado, "DELETE FROM RESULTADOS WHERE CODIGO = 1000",
         Tipo::MarcaMudou, nullptr},
        {"a table that takes no changes", vak::Tabela::Campeonato,
         "UPDATE campeonato SET DETALHES = 'Outro' WHERE CODIGO = 3", Tipo::MarcaMudou, "N"},
    };
    for (const auto &caso : casos) {
        SCOPED_TRACE(caso.caso);
        testDb().reset();
        seedEvent();
        dataModule.conectabanco(testDb().settings());
        const vak::RegistroLido registro = dataModule.registro(caso.tabela, 0);
        const QByteArray codigo = QByteArray::number(registro.codigo);
        // The row was read before the timing system wrote it; the store goes out after.
        if (caso.meanwhile)
            testDb().exec(caso.meanwhile);
        ASSERT_FALSE(dataModule.marcaAtras(registro));
        const std::optional<vak::DesfechoDaMarca> desfecho = dataModule.concluiMarca();
        ASSERT_TRUE(desfecho);
        EXPECT_EQ(desfecho->tipo, caso.tipo);
        EXPECT_EQ(desfecho->tabela, caso.tabela);
        EXPECT_EQ(desfecho->codigo, codigo);
        EXPECT_EQ(desfecho->linhaMudou, caso.tipo != Tipo::Gravada);
        EXPECT_FALSE(desfecho->erro);
        EXPECT_FALSE(dataModule.concluiMarca()) << "one outcome per store";

        const QString table = caso.tabela == vak::Tabela::Resultado ? "RESULTADOS" : "campeonato";
        const std::map<int, QString> after = marks(table);
        const auto mark = after.find(codigo.toInt());
        if (caso.markAfter)
            EXPECT_EQ(mark->second, caso.markAfter);
        else
            EXPECT_EQ(mark, after.end());
    }
}

} // namespace
