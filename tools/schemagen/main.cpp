// schemagen: turns the contract schema files into C++.
#include "Generator.h"
#include "Schema.h"

#include <cstring>
#include <fstream>
#include <iostream>

namespace {

// Exit status 2 marks a bad command line, while 1 is kept for errors in the schemas or in
// generation.
int usage()
{
    std::cerr << "usage: schemagen --check FILE...\n"
                 "       schemagen --out DIR [--set NAME] [--stamp FILE] FILE...\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string outDir;
    std::string stamp;
    std::string setName = "contracts";
    bool checkOnly = false;
    std::vector<std::string> files;
    // An option that needs a value matches only if another argument follows, so a trailing "--out"
    // falls through to the '-' test and ends in usage().
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--check"))
            checkOnly = true;
        else if (!std::strcmp(argv[i], "--out") && i + 1 < argc)
            outDir = argv[++i];
        else if (!std::strcmp(argv[i], "--set") && i + 1 < argc)
            setName = argv[++i];
        else if (!std::strcmp(argv[i], "--stamp") && i + 1 < argc)
            stamp = argv[++i];
        else if (argv[i][0] == '-')
            return usage();
        else
            files.push_back(argv[i]);
    }
    // With --check, an --out directory is optional and nothing is generated even if one is given.
    if (files.empty() || (!checkOnly && outDir.empty()))
        return usage();

    schemagen::Schema schema;
    schemagen::Diagnostics diag;
    // Every file goes into the same schema before check() resolves type references, and errors
    // from all the files are gathered first.
    for (const std::string& f : files)
        schemagen::parseFile(f, schema, diag);
    // Each stage runs only if the earlier ones left diag empty.
    if (diag.errors.empty())
        schemagen::check(schema, diag);
    if (diag.errors.empty() && !checkOnly)
        schemagen::generate(schema, outDir, setName, diag);
    for (const std::string& e : diag.errors)
        std::cerr << e << "\n";
    if (!diag.errors.empty())
        return 1;
    if (checkOnly) {
        size_t ops = 0;
        // Counts service operations only; the events of sinks are left out.
        for (auto& s : schema.services)
            ops += s->operations.size();
        std::cout << schema.units.size() << " units, " << schema.records.size() << " records, "
                  << schema.arrays.size() << " arrays, " << schema.enums.size() << " enums, "
                  << schema.exceptions.size() << " exceptions, " << schema.services.size() << " services, " << ops
                  << " operations, " << schema.tables.size() << " tables\n";
    }
    // Reached only without errors, in both modes, so a failed run leaves an earlier stamp
    // untouched.
    if (!stamp.empty())
        std::ofstream(stamp, std::ios::trunc) << "ok\n";
    return 0;
}
