#include "engine/motor.h"

#include "dados/uDM.h"
#include "engine/transferencia.h"

namespace vak {

ModuloDeDados::ModuloDeDados() : m_dm(std::make_unique<TDM>()) {
    DM = m_dm.get();
}

ModuloDeDados::~ModuloDeDados() {
    DM = nullptr;
}

Transferencia *iniciaMotor(TDM &dm, QThread &linha) {
    auto *transferencia = new Transferencia(dm);
    transferencia->moveToThread(&linha);
    dm.moveToThread(&linha);
    QObject::connect(&linha, &QThread::finished, transferencia, &QObject::deleteLater);
    // The data module outlives the engine: it goes back to the thread that made it.
    QThread *const linhaDeOrigem = QThread::currentThread();
    QObject::connect(
        &linha, &QThread::finished, &dm, [&dm, linhaDeOrigem] { dm.moveToThread(linhaDeOrigem); },
        Qt::DirectConnection);
    return transferencia;
}

} // namespace vak
