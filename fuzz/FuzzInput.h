#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A fuzzer's bytes read as a sequence of small choices. Past the end every read gives 0, so
// that any input, cut anywhere, is still a valid sequence.
class FuzzInput {
public:
    FuzzInput(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    bool atEnd() const { return m_at >= m_size; }
    size_t left() const { return atEnd() ? 0 : m_size - m_at; }
    uint8_t byte() { return atEnd() ? 0 : m_data[m_at++]; }
    uint16_t u16() { return uint16_t(byte() | byte() << 8); }
    // A number from 0 to n - 1.
    size_t below(size_t n) { return n == 0 ? 0 : (n <= 256 ? byte() : u16()) % n; }
    // Up to n bytes, fewer at the end.
    QByteArray bytes(size_t n)
    {
        const size_t taken = n < left() ? n : left();
        QByteArray out(reinterpret_cast<const char *>(m_data + m_at), qsizetype(taken));
        m_at += taken;
        return out;
    }
    // A length byte, then that many bytes.
    QByteArray shortBytes() { return bytes(byte() % 24); }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

// A property of the code under test does not hold: say which and how, then stop as a crash
// does, so that libFuzzer keeps the input.
[[noreturn]] inline void propertyBroken(const char *property, const QString &detail)
{
    std::fprintf(stderr, "\n==== property broken: %s\n%s\n", property, qPrintable(detail));
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(condition, detail)                                                                                  \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            propertyBroken(#condition, (detail));                                                                      \
    } while (false)
