/*
 * Walks the download file as a chain of header-plus-content records and stops at the first record
 * that cannot be taken, reporting it with its offset.
 */
#include "cardmodel/DownloadRecords.h"

namespace DownloadRecords {

std::vector<Record> read(std::span<const std::uint8_t> file, std::string &problem)
{
    problem.clear();
    std::vector<Record> records;
    std::size_t position = 0;
    while (position < file.size()) {
        // Built before the checks so that each message can name where the bad header starts.
        const std::string at = " at offset " + std::to_string(position);
        if (file.size() - position < HeaderSize) {
            problem = "record header cut off" + at;
            break;
        }
        const std::uint8_t *header = file.data() + position;
        Record record;
        // Big-endian: header bytes 05 04 00 01 2C give file 0x0504, type 0 (FirstData) and length
        // 300.
        record.fileId = static_cast<std::uint16_t>(header[0] << 8 | header[1]);
        record.type = header[2];
        const std::size_t length = std::size_t{header[3]} << 8 | header[4];
        record.offset = position;
        if (record.type > SecondSignature) {
            problem = "unknown record type" + at;
            break;
        }
        if (length > LargestContent) {
            problem = "reserved record length" + at;
            break;
        }
        // Written as a subtraction from what is left, and the header check above keeps that
        // subtraction from wrapping.
        if (length > file.size() - position - HeaderSize) {
            problem = "record runs past the end of the file" + at;
            break;
        }
        // content is a view into file, so the records are usable only while the caller's bytes
        // live.
        record.content = file.subspan(position + HeaderSize, length);
        records.push_back(record);
        position += HeaderSize + length;
    }
    return records;
}

} // namespace DownloadRecords
