#pragma once

#include "core/TKey.h"
#include "db/SqlParams.h"

#include <QObject>
#include <QVariant>

#include <memory>
#include <string_view>
#include <vector>

struct st_mysql;
struct st_mysql_res;
struct st_mysql_stmt;
class TFDConnection;
class TFDQuery;

// One column of the query's current row, read straight from the client library's row buffer.
class TField {
public:
    TField(const TFDQuery &query, int column) : m_query(&query), m_column(column) {}
    bool IsNull() const;
    // A NULL reads as 0 and as the empty text.
    qint32 AsInteger() const { return qint32(AsLargeInt()); }
    // Throws when the value is not a decimal integer within the signed 64-bit range: a
    // fraction or a larger number is never cut to another number.
    qint64 AsLargeInt() const;
    // The value as a key; nothing when it is not a decimal integer that a key holds exactly, or
    // when the column does not hold the number the text says (see KeyProblem).
    std::optional<TKey> AsKey() const;
    // Why a value that reads as a whole number is still no key, from the column's type: a FLOAT
    // comes rounded to six digits, and a text column holds "007" or "-0", which a number in a
    // statement would match along with "7" or "0". Empty when there is no such reason.
    QString KeyProblem() const;
    // Bytes that are not UTF-8 (in a binary column) come as escapes that are written back as
    // the same bytes: see EscapedUtf8.
    QString AsString() const;
    // The bytes AsString decodes, valid until the query moves to another row; empty for NULL.
    QByteArrayView AsBytes() const;

private:
    QString name() const;
    std::string_view text() const; // the value's bytes, when it is not NULL
    // The key, or nothing with the reason from the column's type in *problem when there is one.
    std::optional<TKey> parseKey(const char **problem) const;

    const TFDQuery *m_query;
    int m_column;
};

// One statement with ":name" parameters, run on a TFDConnection. Statements with parameters
// are prepared on the server once per session and then cost one round trip per run; results
// are streamed row by row from the server, never held whole.
class TFDQuery : public QObject {
    Q_OBJECT
public:
    explicit TFDQuery(const QString &name, QObject *owner = nullptr);
    ~TFDQuery() override;

    QString SQL() const { return m_sql; }
    void setSQL(const QString &sql);

    TFDConnection *Connection() const { return m_connection; }
    void setConnection(TFDConnection *connection);

    // The declared parameter names, upper case, one per distinct name.
    QStringList ParamNames() const;
    // Sets a parameter by name, matched without regard to case: an integer, a text or null.
    // Unsigned integer types travel as unsigned, so a qulonglong key above the signed range
    // reaches its row; escaped bytes in a text travel as the bytes they stand for.
    void setParamValue(const QString &name, const QVariant &value);

    // Runs the statement once; no rows come back. Prepared on the first run, reused later.
    void ExecSQL();
    // Rows the last ExecSQL found (matched, whether or not it changed them).
    qint64 RowsAffected() const { return m_rowsAffected; }
    // The key AUTO_INCREMENT gave the row the last ExecSQL inserted, from that statement's own
    // reply; 0 when it gave none.
    TKey InsertId() const { return m_insertId; }

    // Result access: Open positions on the first row; opening an open query does nothing.
    void Open();
    bool Active() const { return m_result != nullptr; }
    bool Eof() const { return m_row == nullptr; }
    void Next();
    void Close();
    TField FieldByName(const QString &name) const;

private:
    friend class TField;

    struct Param {
        QString name; // upper case
        QVariant value;
    };
    struct ResultDeleter {
        void operator()(st_mysql_res *result) const;
    };
    struct StatementDeleter {
        void operator()(st_mysql_stmt *statement) const;
    };

    Param *findParam(const QString &name);
    TFDConnection &connection() const;
    void execPrepared();
    // Sends the statement as text; returns the session it ran on. A statement that changes data
    // and loses its connection may have run: its error says so.
    st_mysql *execText(bool changesData);
    // Reads the next row of the open result; a failure releases the result and throws.
    void fetch();
    void dropResult();
    // Releases the statement and the result: the session they belong to is ending.
    void release();

    QString m_sql;
    SqlParams m_parsed;
    QByteArray m_text; // the statement as sent, UTF-8
    std::vector<Param> m_params;
    TFDConnection *m_connection = nullptr;
    std::unique_ptr<st_mysql_stmt, StatementDeleter> m_statement;
    std::unique_ptr<st_mysql_res, ResultDeleter> m_result;
    st_mysql *m_session = nullptr; // the session the open result streams from
    char **m_row = nullptr;
    unsigned long *m_lengths = nullptr;
    std::vector<std::pair<QString, int>> m_columns;
    std::vector<int> m_types; // each column's enum_field_types
    qint64 m_rowsAffected = 0;
    TKey m_insertId;
};
