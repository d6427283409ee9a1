#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// The pairs the update has fetched, kept in a folder of their own: each pair in a folder named
// after its content, and the small file "current" naming the one in use. Putting a new pair in
// use is one replacement of that file, so a reader always finds an old pair whole or a new one
// whole, never one file of each.
namespace geo {

class UpdatedPairs
{
public:
    explicit UpdatedPairs(const QString &root);

    const QString &root() const { return _root; }
    // The folder of the pair in use; empty when there is none.
    QString current() const;
    // The folder a pair with this content goes into.
    QString folder_for(const QByteArray &geoip, const QByteArray &geosite) const;
    // Writes the pair into its folder, not yet in use; its folder, or empty with *error set.
    QString stage(const QByteArray &geoip, const QByteArray &geosite, QString *error) const;
    // Puts the staged pair in `folder` in use and removes every other pair but the one in use
    // until now: a core starting at this moment may still be pointed at it.
    bool make_current(const QString &folder, QString *error) const;
    // Removes a staged pair that is not to be used.
    void discard(const QString &folder) const;

    // When the update last asked for new files; nullopt when never (or unreadable).
    std::optional<QDateTime> last_check() const;
    bool note_check(const QDateTime &when, QString *error) const;

private:
    QString _root;
};

} // namespace geo
