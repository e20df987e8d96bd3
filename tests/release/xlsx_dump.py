#!/usr/bin/python3
"""xlsx_dump.py BOOK.xlsx: the workbook as openpyxl reads it back, one line per
thing a user sees (sheets, cells with their type, number format, font and
fill, comments, the frozen panes, the filter, the column widths, the title
and subject), so that two workbooks compare as text. The download's time
(the creation date, the comments) is left out. Needs Debian's
python3-openpyxl."""
import sys

import openpyxl


def main(path):
    book = openpyxl.load_workbook(path)
    print("title", repr(book.properties.title), "subject", repr(book.properties.subject))
    for sheet in book.worksheets:
        print("sheet", sheet.title, sheet.dimensions, "freeze", sheet.freeze_panes,
              "filter", sheet.auto_filter.ref)
        for letter, dimension in sorted(sheet.column_dimensions.items()):
            print("column", letter, dimension.width)
        for row in sheet.iter_rows():
            for cell in row:
                if cell.value is None:
                    continue
                print(cell.coordinate, cell.data_type, repr(cell.value), cell.number_format,
                      "bold" if cell.font.bold else "", cell.font.color.rgb if cell.font.color else "",
                      cell.fill.fgColor.rgb if cell.fill.fill_type else "",
                      repr(cell.comment.text) if cell.comment else "")


if __name__ == "__main__":
    main(sys.argv[1])
