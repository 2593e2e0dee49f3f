#pragma once

#include "base/settings.h"
#include "base/settingsfile.h"
#include "engine/motor.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <functional>
#include <optional>

class QFormLayout;

// The settings dialog: the database and the site as the settings file holds them, a test of
// each with the values typed, and "Salvar", which writes the file through the run's settings
// (vak::SettingsOwner::save, the front door's), so that the engine and the watch hear of it at
// once. A value that an environment variable sets is shown read-only with the variable's name;
// saving keeps the file's own value for it. Outcomes and refusals are said in words in
// lblResultado. A test runs off the window's thread, asked of the engine's front door: while it
// waits, lblResultado says so and the buttons that test or save are disabled; closing the dialog
// cancels it.
class TfrmConfiguracoes : public QDialog {
    Q_OBJECT
public:
    // `servidorDescoberto` is the address of the machine that answered the discovery broadcast
    // (where the answer came from), offered for the database host by btnUsarServidor with a note
    // that nothing vouches for it; empty when nothing answered. The port shown is the one the
    // tool uses: the standard port where the file says 0 or nothing.
    // `motor` runs the tests, holds the run's settings and must outlive the dialog.
    TfrmConfiguracoes(vak::Motor &motor, const QString &servidorDescoberto,
                      QWidget *parent = nullptr);
    // Cancels the test that runs; its outcome is not shown.
    ~TfrmConfiguracoes() override;

    // "Testar banco": connects to the database with the values typed, then disconnects.
    void testaBanco();
    // "Testar site": the site check the transfers make, at the address typed.
    void testaSite();
    // True from a test's start until its outcome is shown.
    bool testando() const { return m_motor.testando(); }
    // "Salvar": validates, writes the file and closes; on a refusal or a failure the dialog stays
    // open with the reason and the file is untouched. True when the file was written (and read
    // back: a value the file then cannot give is said as the dialog stays open).
    bool salva();

    QLineEdit *edtHost;
    QLineEdit *edtPorta;
    QLineEdit *edtBanco;
    QLineEdit *edtUsuario;
    QLineEdit *edtSenha;
    QComboBox *cmbTls;           // the words of [database] tls
    QLineEdit *edtTlsAutoridade; // [database] tls_ca
    QLineEdit *edtTlsImpressao;  // [database] tls_fingerprint
    QLineEdit *edtUrl;
    QSpinBox *spnTempoLeitura;
    QPushButton *btnUsarServidor;  // hidden when there is nothing to offer
    QLabel *lblServidorDescoberto; // says the offer is unverified; hidden with the button
    QPushButton *btnTestarBanco;
    QPushButton *btnTestarSite;
    QPushButton *btnSalvar;
    QLabel *lblResultado;

signals:
    // The file was written to `caminho`.
    void configuracoesGravadas(const QString &caminho);

private:
    // Adds `campo` under the setting's label from vak::settingTable.
    void adicionaCampo(QFormLayout *formulario, QWidget *campo, const vak::SettingKey &chave);
    void preencheCampos();
    // The values typed, or nothing after telling the operator what is wrong.
    std::optional<vak::ToolSettings> valoresDigitados();
    void mostraResultado(const QString &texto);
    void habilitaBotoes(bool habilitados);
    // Shows the outcome of the test that ran, in the words `desfecho` gives it.
    void mostraDesfecho(bool ok, const QString &texto);

    vak::Motor &m_motor;
    // How the running test's outcome is said.
    std::function<QString(bool ok, const QString &texto)> m_desfecho;
    // The settings as loaded when the dialog opened: those it does not edit (the post time-out,
    // the watch's interval) are saved as they were.
    vak::ToolSettings m_carregadas;
};
