#pragma once

#include <QString>

namespace vorlen {

class FbAttachment;

// A server that stops answering while its connection stays up (a link that goes silent on the
// way, a server that hangs in a long sweep or on a lock) holds the client library's call for
// ever: the library waits for the answer without a limit, and the system's own limits only count
// what the other end does not acknowledge, which a hung server, or a relay on the way, still
// does. While a watch lives, its attachment's connection counts as lost once nothing at all has
// come from the server for the attachment's silence limit: the watch cuts the connection, and the
// call waiting on it ends in a network error (FbError::isConnectionLost), as with a pulled cable.
//
// Watches are for calls on the server; an attachment whose socket is not known (no silence
// limit asked for) is not watched. One thread of the process looks after every watch.
class FbSilenceWatch
{
public:
    explicit FbSilenceWatch(const FbAttachment& attachment);
    // Ends the watch.
    ~FbSilenceWatch();
    FbSilenceWatch(const FbSilenceWatch&) = delete;
    FbSilenceWatch& operator=(const FbSilenceWatch&) = delete;

    // Ends the watch now: before the attachment is let go, which closes the socket.
    void end() noexcept;
    // Whether the watch cut the connection.
    bool cut() const noexcept;

    // What the caller does between two calls on the server (handing rows on, writing them to a
    // file) is no silence of the server's: the time from pause() to resume() is not counted.
    void pause() noexcept;
    void resume() noexcept;

    // The error's text for a connection that the watch cut.
    static QString lostMessage(unsigned seconds);

    struct Entry;

private:
    Entry* entry_ = nullptr;
    bool cut_ = false;
};

} // namespace vorlen
