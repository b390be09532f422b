#pragma once

#include "supervision/KnownButton.h"

#include <QString>
#include <vector>

namespace vorlen {

// The known buttons on disk: a small file beside the journal, rewritten whole (and atomically)
// whenever a button is new, changes, is lost, comes back or is retired, never for a heartbeat
// that changes nothing. A line per button, its fields percent-encoded and separated by tabs.
class ButtonStore
{
public:
    // Nothing is kept on disk when `path` is empty.
    explicit ButtonStore(QString path);

    // Beside the journal at `journalPath` ("buttons" in its folder); empty for an empty path.
    static QString besideJournal(const QString& journalPath);

    // The buttons kept; none when there is no file. A line that cannot be read is skipped and
    // said in the diagnostics.
    std::vector<KnownButton> load() const;
    // Replaces the file; false (said in the diagnostics) when it cannot be written.
    bool save(const std::vector<KnownButton>& buttons) const;

    const QString& path() const noexcept { return path_; }

private:
    QString path_;
};

} // namespace vorlen
