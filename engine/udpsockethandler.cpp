/*
 * Carries status lines over a loopback UDP socket: each received datagram becomes one UdpDataReady
 * signal holding its lines, and SendMessageToPxeClient sends text to the peer port.
 */
#include "udpsockethandler.h"
#include "runcore.h"

#include <QHostAddress>
#include <QUdpSocket>

UdpSocketHandler::UdpSocketHandler(QObject *parent, quint16 bindPort)
    : QObject(parent), socket(new QUdpSocket(this)), localPort(bindPort), peerPort(PeerPort)
{
    // A port already taken (another engine or console) leaves this one deaf, nothing more.
    socket->bind(QHostAddress(QHostAddress::LocalHost), localPort);
    connect(socket, &QUdpSocket::readyRead, this, &UdpSocketHandler::onUdpData);
}

UdpSocketHandler *UdpSocketHandler::instance()
{
    // Made on the first call and never deleted or parented, so it lives until the process ends.
    static UdpSocketHandler *handler = new UdpSocketHandler();
    return handler;
}

bool UdpSocketHandler::isBound() const
{
    return socket->state() == QAbstractSocket::BoundState;
}

QStringList UdpSocketHandler::SplitDatagram(const QByteArray &datagram)
{
    QStringList lines = RunCore::SplitLines(RunCore::UpToNul(datagram));
    lines.removeAll(QString());
    return lines;
}

void UdpSocketHandler::onUdpData()
{
    // One datagram per notification; Qt signals again while more are pending.
    while (socket->hasPendingDatagrams()) {
        // pendingDatagramSize is -1 when nothing is waiting; the clamp keeps the buffer size at 0
        // then.
        QByteArray datagram(int(qMax<qint64>(socket->pendingDatagramSize(), 0)), '\0');
        const qint64 got = socket->readDatagram(datagram.data(), datagram.size());
        // A failed read leaves any remaining datagrams for the next readyRead.
        if (got < 0)
            return;
        datagram.truncate(int(got));
        emit UdpDataReady(SplitDatagram(datagram));
    }
}

void UdpSocketHandler::SendMessageToPxeClient(const QString &text)
{
    socket->writeDatagram(text.toLatin1(), QHostAddress(QHostAddress::LocalHost), peerPort);
}
