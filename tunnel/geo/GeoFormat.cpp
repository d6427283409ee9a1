/*
 * Converts lists of IP ranges and domains, grouped under codes, to and from the protobuf wire
 * format, and handles single ranges as text and in address matching. Encoding builds messages from
 * the inside out with Writer; decoding walks them from the outside in with Reader, through
 * read_list(), read_entry() and then decode_cidr() or decode_domain(). A fault at any depth
 * travels back up as false or nullopt, so a damaged list yields no result instead of a partial
 * one. Addresses are held as raw bytes, highest byte first, which the text functions and
 * contains() rely on.
 */
#include "tunnel/geo/GeoFormat.h"

#include <QHostAddress>

namespace geo {
namespace {

// The low three bits of a field's tag. A type without an enumerator here has no known length, so
// skip() fails on it.
enum WireType : quint32
{
    Varint = 0,
    Fixed64 = 1,
    Bytes = 2,
    Fixed32 = 5,
};

class Writer
{
public:
    // Writes seven bits per byte, lowest group first, with the high bit set while more follow: 300
    // leaves 0x2C and a rest of 2, giving AC 02.
    void varint(quint64 value)
    {
        while (value >= 0x80) {
            _out.append(char((value & 0x7F) | 0x80));
            value >>= 7;
        }
        _out.append(char(value));
    }

    void number(quint32 field, quint64 value)
    {
        // The tag holds the field number above the three type bits: field 2 as a varint is 2 << 3
        // | 0 = 0x10.
        varint((quint64(field) << 3) | Varint);
        varint(value);
    }

    void bytes(quint32 field, const QByteArray &value)
    {
        varint((quint64(field) << 3) | Bytes);
        varint(quint64(value.size()));
        _out.append(value);
    }

    // Moves the buffer out, so the writer is done after this call.
    QByteArray take() { return std::move(_out); }

private:
    QByteArray _out;
};

// Reads one message's fields in turn; any fault makes every later read fail.
class Reader
{
public:
    explicit Reader(const QByteArray &bytes) : _bytes(bytes) {}

    bool at_end() const { return _pos >= _bytes.size(); }
    bool failed() const { return _failed; }

    // The next field's number and wire type; false at the end or on a fault.
    bool next(quint32 *field, quint32 *type)
    {
        if (_failed || at_end())
            return false;
        quint64 tag = 0;
        // Field numbers run from 1 to 2^29 - 1 in protobuf; the upper check also keeps the cast to
        // quint32 below from losing bits.
        if (!varint(&tag) || (tag >> 3) == 0 || (tag >> 3) > 0x1FFFFFFF)
            return fail();
        *field = quint32(tag >> 3);
        *type = quint32(tag & 7);
        return true;
    }

    bool varint(quint64 *value)
    {
        *value = 0;
        // At most ten bytes are read, at shifts 0 to 63. A tenth byte that still announces another
        // is a fault, which bounds the loop on hostile or damaged input.
        for (int shift = 0; shift < 64; shift += 7) {
            if (at_end())
                return fail();
            const auto byte = quint8(_bytes.at(_pos++));
            *value |= quint64(byte & 0x7F) << shift;
            if (!(byte & 0x80))
                return true;
        }
        return fail();
    }

    bool bytes(QByteArray *value)
    {
        quint64 size = 0;
        // Compared as 64-bit unsigned before the cast to int, so a huge length cannot turn
        // negative and pass. _pos never exceeds the size, so the difference is not negative
        // either.
        if (!varint(&size) || size > quint64(_bytes.size() - _pos))
            return fail();
        *value = _bytes.mid(_pos, int(size));
        _pos += int(size);
        return true;
    }

    // Passes over a field this reader has no use for.
    bool skip(quint32 type)
    {
        quint64 ignored = 0;
        QByteArray unused;
        switch (type) {
        case Varint:
            return varint(&ignored);
        case Bytes:
            return bytes(&unused);
        case Fixed64:
            return advance(8);
        case Fixed32:
            return advance(4);
        default:
            return fail();
        }
    }

    // Returns false so that a reader can record the fault and leave in one statement.
    bool fail()
    {
        _failed = true;
        return false;
    }

private:
    bool advance(int count)
    {
        // Compares with what is left rather than adding to _pos, which could overflow near the end
        // of a very large input.
        if (_bytes.size() - _pos < count)
            return fail();
        _pos += count;
        return true;
    }

    // A reference, not a copy: the bytes must outlive the reader.
    const QByteArray &_bytes;
    int _pos = 0;
    bool _failed = false;
};

QByteArray encode_cidr(const Cidr &cidr)
{
    Writer out;
    out.bytes(1, cidr.ip);
    out.number(2, quint64(cidr.prefix));
    return out.take();
}

QByteArray encode_domain(const Domain &domain)
{
    Writer out;
    out.number(1, quint64(domain.type));
    out.bytes(2, domain.value.toUtf8());
    return out.take();
}

std::optional<Cidr> decode_cidr(const QByteArray &bytes)
{
    Reader in(bytes);
    Cidr cidr;
    quint32 field = 0;
    quint32 type = 0;
    while (in.next(&field, &type)) {
        quint64 prefix = 0;
        // A read that fails here leaves the failure flag set, so the loop ends and the range is
        // refused below. The prefix is capped at 1000 before narrowing, since 2^32 would otherwise
        // become a valid-looking 0.
        if (field == 1 && type == Bytes)
            in.bytes(&cidr.ip);
        else if (field == 2 && type == Varint && in.varint(&prefix))
            cidr.prefix = int(qMin<quint64>(prefix, 1000));
        else
            in.skip(type);
    }
    // Four bytes give 32 bits and sixteen give 128; any other length, a missing address included,
    // is refused, as is a prefix longer than the address.
    const int bits = int(cidr.ip.size()) * 8;
    if (in.failed() || (bits != 32 && bits != 128) || cidr.prefix > bits)
        return std::nullopt;
    return cidr;
}

std::optional<Domain> decode_domain(const QByteArray &bytes)
{
    Reader in(bytes);
    Domain domain;
    quint32 field = 0;
    quint32 type = 0;
    while (in.next(&field, &type)) {
        quint64 kind = 0;
        QByteArray value;
        if (field == 1 && type == Varint && in.varint(&kind)) {
            // Checked before the cast, so that a number above Full never becomes a DomainType.
            if (kind > quint64(DomainType::Full))
                return std::nullopt;
            domain.type = DomainType(kind);
        } else if (field == 2 && type == Bytes && in.bytes(&value)) {
            domain.value = QString::fromUtf8(value);
        } else {
            in.skip(type);
        }
    }
    // next() returns false both at the end and on a fault; failed() tells the two apart. A message
    // without a value field is still accepted.
    if (in.failed())
        return std::nullopt;
    return domain;
}

// Calls `item(field, bytes)` for each length-delimited field of one message, `code` with its
// field 1; false on a fault.
template <typename Item> bool read_entry(const QByteArray &bytes, QString *code, Item item)
{
    Reader in(bytes);
    quint32 field = 0;
    quint32 type = 0;
    // The code may stand anywhere in the entry, and the last one wins if it is repeated. A false
    // from `item` ends the walk at once.
    while (in.next(&field, &type)) {
        QByteArray value;
        if (type != Bytes) {
            in.skip(type);
        } else if (in.bytes(&value)) {
            if (field == 1)
                *code = QString::fromUtf8(value);
            else if (!item(field, value))
                return false;
        }
    }
    return !in.failed();
}

// Calls `entry(bytes)` for every entry of a list; false on a fault.
template <typename Entry> bool read_list(const QByteArray &bytes, Entry entry)
{
    Reader in(bytes);
    quint32 field = 0;
    quint32 type = 0;
    while (in.next(&field, &type)) {
        QByteArray value;
        if (field != 1 || type != Bytes)
            in.skip(type);
        else if (in.bytes(&value) && !entry(value))
            return false;
    }
    return !in.failed();
}

} // namespace

QByteArray encode_geoip_list(const std::vector<GeoIp> &entries)
{
    Writer list;
    for (const GeoIp &entry : entries) {
        // Each entry is finished in a writer of its own because its length has to be written ahead
        // of its bytes.
        Writer item;
        item.bytes(1, entry.code.toUtf8());
        for (const Cidr &cidr : entry.cidrs)
            item.bytes(2, encode_cidr(cidr));
        list.bytes(1, item.take());
    }
    return list.take();
}

QByteArray encode_geosite_list(const std::vector<GeoSite> &entries)
{
    Writer list;
    for (const GeoSite &entry : entries) {
        Writer item;
        item.bytes(1, entry.code.toUtf8());
        for (const Domain &domain : entry.domains)
            item.bytes(2, encode_domain(domain));
        list.bytes(1, item.take());
    }
    return list.take();
}

// Empty bytes are a valid list without entries and give an empty vector, not nullopt.
std::optional<std::vector<GeoIp>> decode_geoip_list(const QByteArray &bytes)
{
    std::vector<GeoIp> entries;
    const bool whole = read_list(bytes, [&entries](const QByteArray &entry) {
        GeoIp geoip;
        const bool read = read_entry(entry, &geoip.code, [&geoip](quint32 field, const auto &v) {
            if (field != 2)
                return true;
            const std::optional<Cidr> cidr = decode_cidr(v);
            if (cidr)
                geoip.cidrs.push_back(*cidr);
            return cidr.has_value();
        });
        // Added even when the entry was faulty; the false returned next makes the whole list be
        // dropped.
        entries.push_back(std::move(geoip));
        return read;
    });
    if (!whole)
        return std::nullopt;
    return entries;
}

std::optional<std::vector<GeoSite>> decode_geosite_list(const QByteArray &bytes)
{
    std::vector<GeoSite> entries;
    const bool whole = read_list(bytes, [&entries](const QByteArray &entry) {
        GeoSite site;
        const bool read = read_entry(entry, &site.code, [&site](quint32 field, const auto &v) {
            // Fields other than the code and the domains are passed over, so entries carrying
            // extra fields still decode.
            if (field != 2)
                return true;
            const std::optional<Domain> domain = decode_domain(v);
            if (domain)
                site.domains.push_back(*domain);
            return domain.has_value();
        });
        entries.push_back(std::move(site));
        return read;
    });
    if (!whole)
        return std::nullopt;
    return entries;
}

// Reads the codes without decoding what they hold: a malformed range or domain inside an entry
// goes unnoticed here, though the full decoders refuse it. Order and duplicates are kept, and an
// entry without a code adds an empty string.
std::optional<QStringList> list_codes(const QByteArray &bytes)
{
    QStringList codes;
    const bool whole = read_list(bytes, [&codes](const QByteArray &entry) {
        QString code;
        const bool read =
            read_entry(entry, &code, [](quint32, const QByteArray &) { return true; });
        codes.append(code);
        return read;
    });
    if (!whole)
        return std::nullopt;
    return codes;
}

std::optional<Cidr> parse_cidr(const QString &text)
{
    const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(text);
    // parseSubnet() also takes a bare address and works out a prefix for it; the slash is required
    // so that the prefix is one the text states.
    if (subnet.first.isNull() || !text.contains(QLatin1Char('/')))
        return std::nullopt;
    Cidr cidr;
    cidr.prefix = subnet.second;
    if (subnet.first.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 value = subnet.first.toIPv4Address();
        for (int shift = 24; shift >= 0; shift -= 8)
            cidr.ip.append(char((value >> shift) & 0xFF));
    } else {
        const Q_IPV6ADDR value = subnet.first.toIPv6Address();
        cidr.ip = QByteArray(reinterpret_cast<const char *>(value.c), 16);
    }
    return cidr;
}

QString cidr_text(const Cidr &cidr)
{
    QHostAddress address;
    if (cidr.ip.size() == 4) {
        quint32 value = 0;
        for (const char byte : cidr.ip)
            value = (value << 8) | quint8(byte);
        address.setAddress(value);
    } else if (cidr.ip.size() == 16) {
        // This overload reads sixteen bytes from the pointer, so the size check above must come
        // first.
        address.setAddress(reinterpret_cast<const quint8 *>(cidr.ip.constData()));
    } else {
        return {};
    }
    return address.toString() + QLatin1Char('/') + QString::number(cidr.prefix);
}

bool contains(const Cidr &cidr, const QByteArray &address)
{
    // Differing lengths mean IPv4 against IPv6, which never match, and the check keeps the
    // indexing below in range.
    if (address.size() != cidr.ip.size())
        return false;
    int bits = cidr.prefix;
    for (int i = 0; i < address.size() && bits > 0; ++i, bits -= 8) {
        const quint8 mask = bits >= 8 ? 0xFF : quint8(0xFF << (8 - bits));
        if ((quint8(address.at(i)) & mask) != (quint8(cidr.ip.at(i)) & mask))
            return false;
    }
    return true;
}

} // namespace geo
