#pragma once

// The part of minizip's unzip API that the .xlsx reader calls, declared as
// minizip 1.1 declares it. The library is libminizip, which libxlsxwriter
// loads anyway to write workbooks; its own headers (libminizip-dev) are not
// on the build machines, and its I/O types come with libxlsxwriter's copy of
// minizip's ioapi.h.
//
// QuaZip, which carries unzip.h, cannot be used here: it exports minizip's
// own function names (zipOpen3, unzOpen2_64, ...) built on its QIODevice
// I/O, so in a program that also writes workbooks with libxlsxwriter one of
// the two gets the other's functions (libxlsxwriter's zipOpen3 ended in
// QuaZip's and crashed).
#include <xlsxwriter/third_party/ioapi.h>

extern "C" {

typedef voidp unzFile;

#define UNZ_OK (0)
#define UNZ_END_OF_LIST_OF_FILE (-100)
#define UNZ_EOF (0)
#define UNZ_CRCERROR (-105)

typedef struct tm_unz_s {
    uInt tm_sec;
    uInt tm_min;
    uInt tm_hour;
    uInt tm_mday;
    uInt tm_mon;
    uInt tm_year;
} tm_unz;

typedef struct unz_file_info64_s {
    uLong version;
    uLong version_needed;
    uLong flag;
    uLong compression_method;
    uLong dosDate;
    uLong crc;
    ZPOS64_T compressed_size;
    ZPOS64_T uncompressed_size;
    uLong size_filename;
    uLong size_file_extra;
    uLong size_file_comment;
    uLong disk_num_start;
    uLong internal_fa;
    uLong external_fa;
    tm_unz tmu_date;
} unz_file_info64;

typedef struct unz64_file_pos_s {
    ZPOS64_T pos_in_zip_directory;
    ZPOS64_T num_of_file;
} unz64_file_pos;

unzFile unzOpen2_64(const void* path, zlib_filefunc64_def* pzlib_filefunc_def);
int unzClose(unzFile file);
int unzGoToFirstFile(unzFile file);
int unzGoToNextFile(unzFile file);
int unzGetFilePos64(unzFile file, unz64_file_pos* file_pos);
int unzGoToFilePos64(unzFile file, const unz64_file_pos* file_pos);
int unzGetCurrentFileInfo64(unzFile file, unz_file_info64* pfile_info, char* szFileName, uLong fileNameBufferSize,
                            void* extraField, uLong extraFieldBufferSize, char* szComment, uLong commentBufferSize);
int unzOpenCurrentFile(unzFile file);
int unzReadCurrentFile(unzFile file, voidp buf, unsigned len);
int unzCloseCurrentFile(unzFile file);

} // extern "C"
