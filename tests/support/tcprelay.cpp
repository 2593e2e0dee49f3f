#include "tcprelay.h"

#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <future>

namespace {

// Bytes arriving on `from` go out on `to`; a close of `from` closes `to` once it has sent them.
void forward(QTcpSocket *from, QTcpSocket *to) {
    QObject::connect(from, &QTcpSocket::readyRead, to, [from, to] { to->write(from->readAll()); });
    QObject::connect(from, &QTcpSocket::disconnected, to, [from, to] {
        to->write(from->readAll());
        to->disconnectFromHost();
    });
}

} // namespace

TcpRelay::TcpRelay(QList<quint16> targets) {
    std::promise<quint16> listening;
    std::future<quint16> port = listening.get_future();
    m_thread = std::thread([this, targets = std::move(targets),
                            listening = std::move(listening)]() mutable {
        QEventLoop loop;
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        qsizetype taken = 0;
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
            while (QTcpSocket *client = server.nextPendingConnection()) {
                ++m_connections;
                auto *upstream = new QTcpSocket(client);
                forward(client, upstream);
                forward(upstream, client);
                QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
                upstream->connectToHost(QHostAddress::LocalHost,
                                        targets[std::min(taken++, targets.size() - 1)]);
            }
        });
        m_loop = &loop;
        listening.set_value(server.serverPort());
        loop.exec();
    });
    m_port = port.get();
}

TcpRelay::~TcpRelay() {
    QMetaObject::invokeMethod(m_loop.load(), &QEventLoop::quit, Qt::QueuedConnection);
    m_thread.join();
}
