// The floors of the big Delete: the least any client of the MariaDB library can spend deleting
// the subtree of one key, in the order the window deletes it (the subtree as the window builds
// it from SELECT * FROM nodebank.tree, depth first, backwards: the deepest last child first, the
// top last), all in one transaction, from the first statement to the commit:
//   delete_floor DEFAULTS_FILE HOST PORT KEY one   one prepared DELETE ... WHERE id=? per row
//   delete_floor DEFAULTS_FILE HOST PORT KEY in    DELETE ... WHERE id IN (...), 1000 keys each
//   delete_floor DEFAULTS_FILE HOST PORT KEY array the prepared DELETE run for 1000 keys at once by
//                                                  the library's array binding (MariaDB 10.2+)
// Prints the rows and the seconds.
#include <mysql.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

[[noreturn]] void fail(MYSQL *mysql, const char *what)
{
    std::fprintf(stderr, "delete_floor: %s: %s\n", what, mysql_error(mysql));
    std::exit(1);
}

void run(MYSQL *mysql, const std::string &sql)
{
    if (mysql_real_query(mysql, sql.data(), sql.size()) != 0)
        fail(mysql, sql.substr(0, 40).c_str());
}

// The window's order for the subtree of top: a row goes under the first row already read that
// holds its parent's key, else to the top level; siblings in the order their rows arrive.
std::vector<long long> windowOrder(MYSQL *mysql, long long top)
{
    run(mysql, "SELECT id, IdParent FROM nodebank.tree");
    MYSQL_RES *result = mysql_use_result(mysql);
    std::unordered_map<long long, std::vector<long long>> children;
    std::unordered_map<long long, bool> seen;
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        const long long id = std::atoll(row[0]);
        const long long parent = row[1] ? std::atoll(row[1]) : 0;
        if (seen.count(parent))
            children[parent].push_back(id);
        seen.emplace(id, true);
    }
    mysql_free_result(result);
    std::vector<long long> order;
    std::vector<long long> stack{top};
    while (!stack.empty()) {
        const long long id = stack.back();
        stack.pop_back();
        order.push_back(id);
        const auto it = children.find(id);
        if (it != children.end())
            stack.insert(stack.end(), it->second.rbegin(), it->second.rend());
    }
    std::reverse(order.begin(), order.end());
    return order;
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string mode = argc == 6 ? argv[5] : "";
    if (mode != "one" && mode != "in" && mode != "array") {
        std::fprintf(stderr, "usage: delete_floor DEFAULTS_FILE HOST PORT KEY one|in|array\n");
        return 2;
    }
    MYSQL *mysql = mysql_init(nullptr);
    mysql_optionsv(mysql, MYSQL_READ_DEFAULT_FILE, argv[1]);
    mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(mysql, argv[2], nullptr, nullptr, nullptr, unsigned(std::atoi(argv[3])), nullptr,
                            0))
        fail(mysql, "connect");
    const std::vector<long long> order = windowOrder(mysql, std::atoll(argv[4]));

    const auto start = std::chrono::steady_clock::now();
    run(mysql, "START TRANSACTION");
    if (mode == "array") {
        MYSQL_STMT *statement = mysql_stmt_init(mysql);
        const std::string sql = "DELETE FROM `nodebank`.`tree` WHERE `id`=?";
        if (mysql_stmt_prepare(statement, sql.data(), sql.size()) != 0)
            fail(mysql, "prepare");
        for (size_t at = 0; at < order.size(); at += 1000) {
            unsigned int size = unsigned(std::min<size_t>(1000, order.size() - at));
            MYSQL_BIND bind{};
            bind.buffer_type = MYSQL_TYPE_LONGLONG;
            bind.buffer = const_cast<long long *>(order.data() + at);
            if (mysql_stmt_attr_set(statement, STMT_ATTR_ARRAY_SIZE, &size) != 0 ||
                mysql_stmt_bind_param(statement, &bind) != 0 || mysql_stmt_execute(statement) != 0)
                fail(mysql, "array delete");
        }
        mysql_stmt_close(statement);
    } else if (mode == "one") {
        MYSQL_STMT *statement = mysql_stmt_init(mysql);
        const std::string sql = "DELETE FROM `nodebank`.`tree` WHERE `id`=?";
        if (mysql_stmt_prepare(statement, sql.data(), sql.size()) != 0)
            fail(mysql, "prepare");
        long long key = 0;
        MYSQL_BIND bind{};
        bind.buffer_type = MYSQL_TYPE_LONGLONG;
        bind.buffer = &key;
        for (const long long id : order) {
            key = id;
            if (mysql_stmt_bind_param(statement, &bind) != 0 || mysql_stmt_execute(statement) != 0)
                fail(mysql, "delete");
        }
        mysql_stmt_close(statement);
    } else {
        for (size_t at = 0; at < order.size(); at += 1000) {
            std::string sql = "DELETE FROM `nodebank`.`tree` WHERE `id` IN (";
            for (size_t i = at; i < std::min(order.size(), at + 1000); ++i)
                sql += (i == at ? "" : ",") + std::to_string(order[i]);
            run(mysql, sql + ")");
        }
    }
    run(mysql, "COMMIT");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("rows=%zu delete_s=%.6f\n", order.size(), seconds);
    mysql_close(mysql);
    return 0;
}
