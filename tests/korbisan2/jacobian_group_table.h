// A Jacobian column-group table (layout of ModelDescriptor::jacobianGroups)
// read as the integrator reads it: each group's columns, and each entry
// (row, column) that a group's perturbation is taken to change.
#pragma once

#include <cstdint>
#include <vector>

struct GroupTable {
    std::vector<std::vector<int>> columns;  // per group, 1-based columns
    struct Entry {
        int group;   // 0-based
        int column;  // 1-based, as in the table
        int row;     // 1-based
    };
    std::vector<Entry> entries;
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
        if (t[at++] == 0) {
            // Per row the group's column acting on it (0: none).
            for (int row = 1; row <= n; ++row) {
                const int column = t[at++];
                if (column != 0) table.entries.push_back({g, column, row});
            }
        } else {
            const int count = t[at++];
            for (int k = 0; k < count; ++k) {
                const int column = t[at++];
                const int rowCount = t[at++];
                for (int m = 0; m < rowCount; ++m) table.entries.push_back({g, column, t[at++]});
            }
        }
    }
    return table;
}
