#pragma once

class TDataSet;

// After a store refused because another user changed or deleted the row
// meanwhile: one box shows both versions of the cells that differ and
// offers the ways on. A changed row: store mine over theirs (a store like
// any other, its checks included, against the values just read), take
// theirs (the row read again, the edit ended), or copy mine to the
// clipboard as a tab-separated row and then take theirs. A deleted row: add
// mine as a new row, or drop it. Throws what the store or the reading throws.
void resolveChangedRow(TDataSet &dataSet);
