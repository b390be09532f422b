#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <optional>

namespace vorlen::test {

// A simulated panic button on an address of its own: a network namespace made for the test,
// joined to this host by a veth pair. Its sockets live in the namespace, so the receiver sees
// the button's own address and answers it on the button's port 4000. Everything is removed
// again by the destructor; leftovers of a crashed run are removed by the next one.
class PanicButtonHost
{
public:
    PanicButtonHost();
    ~PanicButtonHost();

    PanicButtonHost(const PanicButtonHost&) = delete;
    PanicButtonHost& operator=(const PanicButtonHost&) = delete;

    // The receiver's address on the link, where datagrams are sent to.
    QString receiverAddress() const { return hostAddress_; }
    QString buttonAddress() const { return buttonAddress_; }
    QString networkNamespace() const { return namespace_; }
    // This host's end of the veth pair: down, it cuts the namespace off.
    QString hostLink() const { return hostLink_; }

    // A UDP socket in the namespace, bound to `port` on the button's address.
    int bind(quint16 port);

    // Gives the namespace `count` (at most 250) more addresses of its own, routed from this host,
    // so that many buttons speak from one namespace; returns them.
    QStringList addAddresses(int count);
    // A UDP socket in the namespace, bound to `port` on one of its addresses.
    int bindAt(const QString& address, quint16 port);

    // Sends from the socket to the receiver's port 4000.
    void send(int socket, const QByteArray& payload);

    // The next datagram on the socket, or nothing after `timeout`.
    std::optional<QByteArray> receive(int socket, std::chrono::milliseconds timeout);

    // Runs a command inside the namespace (for example vorlen-send); returns its exit code.
    int run(const QString& command);

private:
    QString namespace_;
    QString hostLink_;
    QString hostAddress_;
    QString buttonAddress_;
    // The block of the additional addresses, 10.200.n.0/24.
    int block_ = 0;
    QList<int> sockets_;
};

// Moves the calling thread into the named network namespace, and back again when it ends. Sockets
// keep the namespace that they were made in.
class InNamespace
{
public:
    explicit InNamespace(const QString& networkNamespace);
    ~InNamespace();
    InNamespace(const InNamespace&) = delete;
    InNamespace& operator=(const InNamespace&) = delete;

private:
    int home_ = -1;
};

// Runs a shell command; returns its exit code.
int shell(const QString& command);

// A UDP socket inside the named network namespace, bound to `address` ("0.0.0.0" for all of the
// namespace's addresses) and `port`.
int bindInNamespace(const QString& networkNamespace, const QString& address, quint16 port);

} // namespace vorlen::test
