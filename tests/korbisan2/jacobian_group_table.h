// A Jacobian column-group table (layout of ModelDescriptor::jacobianGroups)
// read as the integrator reads it: each group's columns, and the rows the
// group's map says each column acts on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

struct GroupTable {
    std::vector<std::vector<int>> columns;  // per group, 1-based columns
    std::vector<int> kinds;                 // per group, the map's kind
    // Per group: each column its map names, with the 1-based rows it acts
    // on. A map of kind 0 names every column of its group; a row that names
    // a column outside the group adds that column.
    std::vector<std::vector<std::pair<int, std::vector<int>>>> rows;
    size_t words = 0;  // int32 words read
};

inline GroupTable readGroupTable(const int32_t *t, int n) {
    GroupTable table;
    size_t at = 0;
    const int groups = t[at++];
    for (int g = 0; g < groups; ++g) {
        const int size = t[at++];
        table.columns.emplace_back(t + at, t + at + size);
        at += size;
    }
    for (int g = 0; g < groups; ++g) {
        std::vector<std::pair<int, std::vector<int>>> map;
        const int kind = t[at++];
        table.kinds.push_back(kind);
        if (kind == 0) {
            // Per row the group's column acting on it (0: none).
            for (int column : table.columns[g]) map.push_back({column, {}});
            for (int row = 1; row <= n; ++row) {
                const int column = t[at++];
                if (column == 0) continue;
                auto named = map.begin();
                while (named != map.end() && named->first != column) ++named;
                if (named == map.end()) named = map.insert(map.end(), {column, {}});
                named->second.push_back(row);
            }
        } else {
            const int count = t[at++];
            for (int k = 0; k < count; ++k) {
                const int column = t[at++], rowCount = t[at++];
                map.push_back({column, std::vector<int>(t + at, t + at + rowCount)});
                at += rowCount;
            }
        }
        table.rows.push_back(std::move(map));
    }
    table.words = at;
    return table;
}
