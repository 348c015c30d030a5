// The floor of the load benchmark: the least any client of the MariaDB library can spend on
// the window's query. Streams SELECT * FROM nodebank.tree and touches every field of every
// row, then prints the rows and the seconds from sending the query to the last row.
//   floor_fetch DEFAULTS_FILE HOST PORT   (user and password come from DEFAULTS_FILE)
#include <mysql.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: floor_fetch DEFAULTS_FILE HOST PORT\n");
        return 2;
    }
    MYSQL *mysql = mysql_init(nullptr);
    mysql_optionsv(mysql, MYSQL_READ_DEFAULT_FILE, argv[1]);
    mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(mysql, argv[2], nullptr, nullptr, nullptr, unsigned(std::atoi(argv[3])), nullptr, 0)) {
        std::fprintf(stderr, "floor_fetch: %s\n", mysql_error(mysql));
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    if (mysql_query(mysql, "SELECT * FROM nodebank.tree") != 0) {
        std::fprintf(stderr, "floor_fetch: %s\n", mysql_error(mysql));
        return 1;
    }
    MYSQL_RES *result = mysql_use_result(mysql);
    const unsigned int fields = mysql_num_fields(result);
    unsigned long long rows = 0;
    unsigned long checksum = 0;
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        const unsigned long *lengths = mysql_fetch_lengths(result);
        for (unsigned int i = 0; i < fields; ++i)
            checksum += row[i] ? lengths[i] + static_cast<unsigned char>(row[i][0]) : 0;
        ++rows;
    }
    if (mysql_errno(mysql) != 0) {
        std::fprintf(stderr, "floor_fetch: %s\n", mysql_error(mysql));
        return 1;
    }
    mysql_free_result(result);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("rows=%llu floor_s=%.6f checksum=%lu\n", rows, seconds, checksum);
    mysql_close(mysql);
    return 0;
}
