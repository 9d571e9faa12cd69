/*
 * Maps the way a run ended to a printf-style message, the name that message is about, and the
 * process's exit status. One constant table holds a row for each ending, and three of the four
 * functions only index it by the enum's value, so the order of the rows is what ties a message to
 * its ending. The fourth, names_system_reason, keeps its own list in a switch and has to be looked
 * at separately when an ending is added. The functions only read constants, so they can be called
 * in any order and at any time.
 */
#include "engine/endings.h"

#include <cstdio>

namespace {

// Zero is what a shell takes as success. Besides completed, the rows help, version, listed and
// checked carry it. The usage row prints a syntax text as help does, yet has the failure status,
// so a script can tell a wrong command line from a request for help.
constexpr int STATUS_COMPLETED = 0;
// Shared by refusals, failed reads and writes, usage and check_found, so the number alone doesn't
// tell the cause; the message does. It doesn't mean that nothing was written either:
// partly_applied and partly_undone give it after some records have gone into the image, and
// whole_at_signal after all of them have.
constexpr int STATUS_FAILED = 1;
// Used by the check_warned row alone. It differs from 1 so that a script can accept a patch with
// warnings and still stop at a fault. The help text promises these numbers to users (0 sound, 2
// sound with warnings, 1 for a fault), so a change here needs the same change there.
constexpr int STATUS_WARNED = 2;  // a check that found only warnings

// One row of the table. The rows are brace-initialised by position, so the fields must stay in the
// order format, argument, status. Keeping all three together means a new ending can't get a
// message without also getting a status.
struct ending_message {
    // A printf-style format, so the values passed must match its conversions in number, order and
    // type: %u takes an unsigned int, %llu and %llX an unsigned long long, %s a string. The order
    // varies from row to row: cue_bad_line has %s then %u, while size_mismatch has %llu, %s, %llu.
    // A percent sign meant as text would have to be written as %%.
    const char* format;
    // The value none doesn't mean that the format has no %s. cant_open_image and cant_open_diz
    // each have one and are marked none, so their name has to come with the ending from the step
    // that failed. The rows marked source or patch have exactly one %s, though numbers may follow
    // it, as in raw_sector_no_sync with its sector and LBA.
    named argument;  // the name the format's one %s stands for, if any
    // One of the three STATUS_ values above. It depends on the ending alone, so two outcomes that
    // need different statuses need two endings, as checked, check_warned and check_found show.
    int status;
};

// The row for an ending is found by position; the name in the comment before each row is only for
// the reader, and the compiler doesn't compare it with the enum. For example, cant_open is the
// sixth row, so its enumerator must have the value 5. Insert a row at the same place as its
// enumerator. The bound is left to the compiler on purpose: with a fixed bound, a forgotten row
// would be filled with a null format instead of making the array shorter. Rows that end in a bare
// %s, not_on_disc and no_room_for_files, leave the line breaks to the list passed in.
constexpr ending_message MESSAGES[] = {
    /* completed */ {"", named::none, STATUS_COMPLETED},
    /* usage */
    {"Syntax: discgraft filename patch.ppf \n\n"
     "      - filename is the file to be inserted\n"
     "      - patch.ppf is the PPF file that will be created\n"
     "        (If file_id.diz is present in current directory\n"
     "        will be added to patch.ppf)\n"
     "discgraft --help shows the options, and how to make a patch from the image.\n",
     named::none, STATUS_FAILED},
    /* help */
    {"Syntax: discgraft [-d TEXT] [-o HEX] filename patch.ppf\n"
     "        discgraft -i IMAGE [-d TEXT] [-o HEX] filename [patch.ppf]\n"
     "        discgraft -i IMAGE [-d TEXT] -r ISO_PATH=NEWFILE [-r ...] [-R DIR] [patch.ppf]\n"
     "        discgraft -i IMAGE [-d TEXT] -R DIR [patch.ppf]\n"
     "        discgraft -i IMAGE -l\n"
     "        discgraft -i IMAGE -x DIR [--raw] [--force] [ISO_PATH ...]\n"
     "        discgraft --apply PATCH IMAGE (-O OUT | --in-place) [--force]\n"
     "        discgraft --undo PATCH IMAGE (-O OUT | --in-place) [--force]\n"
     "        discgraft --check PATCH -i IMAGE [--strict]\n\n"
     "  -d, --description TEXT  the patch description (at most 50 bytes), not asked for\n"
     "  -o, --offset HEX        the CD offset in hexadecimal, not asked for\n"
     "  -i, --image IMAGE       the original raw image (.bin) or its cue sheet (.cue),\n"
     "                          only ever read: the patch then leaves a valid disc\n"
     "                          (EDC/ECC, directory, header)\n"
     "  -r, --replace ISO_PATH=NEWFILE\n"
     "                          replace that file of the image, e.g. /DATA/TEXT.BIN\n"
     "  -R, --replace-tree DIR  replace every file of the image that DIR holds under\n"
     "                          the same path, e.g. DIR/DATA/TEXT.BIN, where it differs\n"
     "      --exclude GLOB      with -R: leave out the files whose path under DIR matches\n"
     "                          (Thumbs.db, desktop.ini, .DS_Store, ._*, *~ and dot\n"
     "                          folders are left out unless the disc has them)\n"
     "  -l, --list              list the image's files: path, LBA, CD offset, size,\n"
     "                          sectors, room in place and form\n"
     "  -x, --extract DIR       write the disc's files (or those of the ISO paths\n"
     "                          after DIR) into DIR as -R takes them back: Form 2\n"
     "                          files as 2336-byte sectors, audio files only listed\n"
     "      --raw               with -x: Form 2 files as 2352-byte sectors\n"
     "      --move              put a file that doesn't fit its room in place into\n"
     "                          the lowest free run that holds it\n"
     "      --room ISO_PATH     count a padding file's sectors as free room\n"
     "      --scan ISO_PATH     look for a moved file's old LBA in this file too\n"
     "      --relink            rewrite the table entries found for a moved file\n"
     "      --diz FILE          the file_id.diz trailer from FILE\n"
     "      --no-diz            no file_id.diz trailer\n"
     "      --ppf3              write PPF 3.0 with undo data (needs -i)\n"
     "      --apply PATCH       apply a PPF 1.0, 2.0 or 3.0 patch to IMAGE (a .bin, or\n"
     "                          the .cue whose data track it is)\n"
     "      --undo PATCH        put back the old bytes of a PPF 3.0 patch with undo data\n"
     "  -O, --output OUT        where --apply and --undo write; IMAGE is only read\n"
     "      --in-place          write into IMAGE itself, once every check has passed\n"
     "      --force             go on although the patch doesn't fit IMAGE; with -x:\n"
     "                          replace files that exist in DIR\n"
     "      --check PATCH       what the patch would do to the image of -i: files,\n"
     "                          EDC/ECC, applier hazards; status 0 when sound, 2 when\n"
     "                          sound with warnings for appliers, 1 for a fault\n"
     "      --strict            --check gives status 1 for warnings too\n"
     "  -h, --help              this text\n"
     "      --version           the version\n"
     "  --                      ends the options\n\n"
     "Options come before the file names, as --name=VALUE or --name VALUE, -dVALUE\n"
     "or -d VALUE (--apply, --undo and --check take theirs in any order). With -i\n"
     "the patch name may be left out: -i game.bin gives game.ppf beside it, the\n"
     "name emulators load; an existing file of that name is never replaced.\n"
     "file_id.diz in the current directory is added to the patch; without -i,\n"
     "the first 1024 bytes of sector.bin fill its check block.\n",
     named::none, STATUS_COMPLETED},
    /* version */ {"", named::none, STATUS_COMPLETED},
    /* listed */ {"", named::none, STATUS_COMPLETED},
    /* cant_open */ {"\nCan't open file %s!\n", named::source, STATUS_FAILED},
    /* unmeasurable */
    {"\nCan't insert file %s: its size can't be measured!\n", named::source, STATUS_FAILED},
    /* too_large */ {"\nCan't insert file %s: it is 2 GiB or larger!\n", named::source, STATUS_FAILED},
    /* would_overwrite */
    {"\nCan't create file %s: it would overwrite an input file!\n", named::patch, STATUS_FAILED},
    /* cant_create */ {"\nCan't create file %s!\n", named::patch, STATUS_FAILED},
    /* description_unfinished */
    {"\nStandard input ended before the description!\n", named::none, STATUS_FAILED},
    /* terminal_closed */ {"\nThe terminal closed before the description!\n", named::none, STATUS_FAILED},
    /* no_offset */ {"\nNo hex offset given!\n", named::none, STATUS_FAILED},
    /* does_not_fit */ {"\nThe file doesn't fit below CD offset 0x80000000!\n", named::none, STATUS_FAILED},
    /* cant_read */ {"\nCan't read file %s!\n", named::source, STATUS_FAILED},
    /* cant_write */ {"\nCan't write file %s!\n", named::patch, STATUS_FAILED},
    /* diz_too_large */ {"\nError: File_id.diz is greater than 3072 bytes!\n", named::none, STATUS_FAILED},
    /* cant_open_diz */ {"\nCan't open file %s!\n", named::none, STATUS_FAILED},
    /* diz_given_too_large */
    {"\nCan't add %s as file_id.diz: it is greater than 3072 bytes!\n", named::none, STATUS_FAILED},
    /* patch_exists */
    {"\nCan't create file %s: it exists, and only a patch named on the command line replaces a file!\n",
     named::patch, STATUS_FAILED},
    /* unknown_option */ {"\nUnknown option %s! (discgraft --help lists them)\n", named::none, STATUS_FAILED},
    /* missing_value */ {"\nOption %s needs a value!\n", named::none, STATUS_FAILED},
    /* needs_image */ {"\nOption %s needs -i IMAGE!\n", named::none, STATUS_FAILED},
    /* bad_replacement */ {"\nA replacement is ISO_PATH=NEWFILE, not %s!\n", named::none, STATUS_FAILED},
    /* options_conflict */ {"\nOptions %s and %s can't be used together!\n", named::none, STATUS_FAILED},
    /* too_many_replacements */ {"\nMore than %u replacements in one patch!\n", named::none, STATUS_FAILED},
    /* description_too_long */ {"\nThe description is longer than 50 bytes!\n", named::none, STATUS_FAILED},
    /* not_hex_offset */ {"\nNot a hex offset: %s!\n", named::none, STATUS_FAILED},
    /* names_missing */
    {"\nThe new file and the patch name are missing! (discgraft --help shows the command lines)\n",
     named::none, STATUS_FAILED},
    /* patch_name_missing */
    {"\nThe patch name is missing! (discgraft --help shows the command lines)\n", named::none, STATUS_FAILED},
    /* new_file_missing */
    {"\nThe new file is missing! (discgraft --help shows the command lines)\n", named::none, STATUS_FAILED},
    /* too_many_names */
    {"\nToo many file names! (discgraft --help shows the command lines)\n", named::none, STATUS_FAILED},
    /* options_after_names */
    {"\nOptions come before the file names! (discgraft --help shows the command lines)\n", named::none,
     STATUS_FAILED},
    /* cant_open_image */ {"\nCan't open image %s!\n", named::none, STATUS_FAILED},
    /* image_is_iso2048 */
    {"\nImage %s is a 2048-byte ISO: PPF patches apply to the raw .bin of the disc!\n", named::none,
     STATUS_FAILED},
    /* image_not_whole */
    {"\nImage %s is not a whole number of 2352-byte sectors!\n", named::none, STATUS_FAILED},
    /* image_too_large */ {"\nImage %s is 4 GiB or larger!\n", named::none, STATUS_FAILED},
    /* image_no_sync */ {"\nImage %s has no data sector at LBA 16!\n", named::none, STATUS_FAILED},
    /* image_no_descriptor */ {"\nImage %s has no ISO 9660 volume descriptor!\n", named::none, STATUS_FAILED},
    /* image_bad_tree */ {"\nImage %s: its ISO 9660 tree can't be read!\n", named::none, STATUS_FAILED},
    /* image_tree_over_limit */
    {"\nImage %s: its ISO 9660 tree is larger than discgraft reads (at most 16,777,216 entries, 1 GiB of "
     "paths, 1,023 characters a path)!\n",
     named::none, STATUS_FAILED},
    /* image_unreadable */ {"\nCan't read image %s!\n", named::none, STATUS_FAILED},
    /* not_in_image */
    {"\nNo file %s in the image; the closest is %s (-l lists them all)!\n", named::none, STATUS_FAILED},
    /* not_in_empty_image */ {"\nNo file %s in the image: it holds no files!\n", named::none, STATUS_FAILED},
    /* cant_read_folder */ {"\nCan't read folder %s!\n", named::none, STATUS_FAILED},
    /* not_on_disc */
    {"\nNo file of the image has these paths, and a patch adds no files to a disc:\n%s", named::none,
     STATUS_FAILED},
    /* nothing_changed */
    {"\nThe files compared are the same as the image's: there is nothing to patch!\n", named::none,
     STATUS_FAILED},
    /* is_a_directory */ {"\nCan't replace %s: it is a directory!\n", named::none, STATUS_FAILED},
    /* named_twice */ {"\nCan't replace %s twice in one patch!\n", named::none, STATUS_FAILED},
    /* extent_past_end */
    {"\nCan't replace %s: its sectors lie past the image's end!\n", named::none, STATUS_FAILED},
    /* needs_more_sectors */
    {"\nCan't replace %s: the new file needs %s, the old one has room for %u (at most %u bytes; the new file "
     "is %s over)! --move puts it in free room elsewhere.\n",
     named::none, STATUS_FAILED},
    /* form2_sector */
    {"\nCan't write into LBA %u: it is a Form 2 sector! A file with Form 2 sectors (XA audio or video) is "
     "replaced whole with -r, from 2336-byte or 2352-byte sectors.\n",
     named::none, STATUS_FAILED},
    /* no_data_sector */ {"\nCan't write into LBA %u: it is no data sector!\n", named::none, STATUS_FAILED},
    /* overlap */ {"\nCan't replace %s and %s: their sectors overlap!\n", named::none, STATUS_FAILED},
    /* past_image_end */
    {"\nThe file doesn't fit in the image: it would end past its last sector!\n", named::none, STATUS_FAILED},
    /* image_low_first_lba */
    {"\nImage %s: its sector 16 names LBA %u, below 16!\n", named::none, STATUS_FAILED},
    /* image_bad_block_size */
    {"\nImage %s has a logical block size of %u bytes, not 2048!\n", named::none, STATUS_FAILED},
    /* is_interleaved */ {"\nCan't replace %s: it is interleaved!\n", named::none, STATUS_FAILED},
    /* is_multi_extent */ {"\nCan't replace %s: it has more than one extent!\n", named::none, STATUS_FAILED},
    /* no_room */
    {"\nCan't move %s: it needs %u sectors, the largest free run holds %u!\n", named::none, STATUS_FAILED},
    /* no_room_for_files */
    {"\nCan't move these files, the largest free run holds %u sectors:\n%s", named::none, STATUS_FAILED},
    /* room_not_found */ {"\nNo file %s in the image to use as room!\n", named::none, STATUS_FAILED},
    /* room_is_replaced */
    {"\nCan't use %s as room: it is a file this patch replaces!\n", named::none, STATUS_FAILED},
    /* room_not_data */
    {"\nCan't use %s as room: not all its sectors are data sectors!\n", named::none, STATUS_FAILED},
    /* scan_not_found */ {"\nNo file %s in the image to scan!\n", named::none, STATUS_FAILED},
    /* move_has_attributes */
    {"\nCan't move %s: it has an extended attribute record!\n", named::none, STATUS_FAILED},
    /* relink_needs_move */ {"\nOption --relink needs --move!\n", named::none, STATUS_FAILED},
    /* image_lba_differs */
    {"\nImage %s: the cue sheet puts its sector 16 at LBA %u, its header names LBA %u!\n", named::none,
     STATUS_FAILED},
    /* cue_too_large */ {"\nCue sheet %s is larger than 64 KiB!\n", named::none, STATUS_FAILED},
    /* cue_bad_line */ {"\nCue sheet %s: line %u can't be read!\n", named::none, STATUS_FAILED},
    /* cue_no_raw_track */
    {"\nCue sheet %s has no MODE1/2352 or MODE2/2352 track: PPF patches apply to raw 2352-byte images!\n",
     named::none, STATUS_FAILED},
    /* cue_data_not_at_start */
    {"\nCue sheet %s: data track %u doesn't start at the first byte of its FILE!\n", named::none,
     STATUS_FAILED},
    /* cue_file_missing */ {"\nCue sheet %s: FILE %s is missing!\n", named::none, STATUS_FAILED},
    /* cant_open_patch */ {"\nCan't open patch %s!\n", named::none, STATUS_FAILED},
    /* patch_unreadable */ {"\nCan't read patch %s!\n", named::none, STATUS_FAILED},
    /* not_a_patch */ {"\n%s is no PPF 1.0, 2.0 or 3.0 patch!\n", named::none, STATUS_FAILED},
    /* patch_too_short */ {"\nPatch %s is shorter than its header!\n", named::none, STATUS_FAILED},
    /* method_mismatch */
    {"\nPatch %s: its method byte is %llu, which is not its magic's version!\n", named::none, STATUS_FAILED},
    /* bad_patch_flag */
    {"\nPatch %s: its byte %llu, a PPF 3.0 flag, is %llu, not 0 or 1!\n", named::none, STATUS_FAILED},
    /* unknown_image_type */
    {"\nPatch %s: its image type %llu is neither BIN (0) nor GI (1), so its check block has no place!\n",
     named::none, STATUS_FAILED},
    /* patch_cut_short */
    {"\nPatch %s is cut short: its record at byte %llu ends past its records' end!\n", named::none,
     STATUS_FAILED},
    /* size_mismatch */
    {"\nThe patch is for an image of %llu bytes; %s has %llu bytes!\n", named::none, STATUS_FAILED},
    /* check_block_mismatch */
    {"\nThe patch's check block differs from the 1024 bytes at 0x%llX of %s, first at byte %llu of the "
     "block!\n",
     named::none, STATUS_FAILED},
    /* check_block_missing */
    {"\nImage %s ends before the 1024 bytes at 0x%llX that the patch's check block is for!\n", named::none,
     STATUS_FAILED},
    /* record_past_end */
    {"\nThe record at byte %llu of the patch writes up to offset 0x%llX, past the end of %s (%llu bytes)!\n",
     named::none, STATUS_FAILED},
    /* no_undo_data */ {"\nPatch %s carries no undo data!\n", named::none, STATUS_FAILED},
    /* not_patched */
    {"\nImage %s doesn't hold the patched bytes: the record at byte %llu of the patch (offset 0x%llX) "
     "differs!\n",
     named::none, STATUS_FAILED},
    /* cant_update_image */ {"\nCan't open image %s for writing!\n", named::none, STATUS_FAILED},
    /* needs_output */ {"\nOption %s needs -O OUT or --in-place!\n", named::none, STATUS_FAILED},
    /* image_name_missing */
    {"\nThe image is missing! (discgraft --help shows the command lines)\n", named::none, STATUS_FAILED},
    /* not_with_tool */ {"\nOption %s doesn't go with %s!\n", named::none, STATUS_FAILED},
    /* checked */ {"", named::none, STATUS_COMPLETED},
    /* check_found */ {"", named::none, STATUS_FAILED},
    /* not_whole_sectors */
    {"\nCan't replace %s: it has Form 2 sectors, and the new file's %u bytes are no whole number of "
     "2336-byte or 2352-byte sectors!\n",
     named::none, STATUS_FAILED},
    /* raw_sector_no_sync */
    {"\nCan't insert file %s: its raw sector %u (for LBA %u) has no sync bytes!\n", named::source,
     STATUS_FAILED},
    /* subheader_copies_differ */
    {"\nCan't insert file %s: the two subheader copies of its sector %u (for LBA %u) differ!\n",
     named::source, STATUS_FAILED},
    /* not_mode2_sector */
    {"\nCan't write a whole sector into LBA %u: it is no Mode 2 sector!\n", named::none, STATUS_FAILED},
    /* needs_more_whole_sectors */
    {"\nCan't replace %s: the new file holds %u sectors, and its room in place only %u!\n", named::none,
     STATUS_FAILED},
    /* replaces_only_patches */
    {"\n%s exists and is no PPF patch: discgraft replaces only patches!\n", named::patch, STATUS_FAILED},
    /* replaces_only_images */
    {"\n%s exists and is no raw image: discgraft writes -O OUT only over a raw image of 2352-byte "
     "sectors!\n",
     named::none, STATUS_FAILED},
    /* image_is_folder */
    {"\nImage %s is a folder: -i takes the disc's .cue sheet or its .bin!\n", named::none, STATUS_FAILED},
    /* image_is_audio */
    {"\nImage %s is an audio track, with no data sector at LBA 16: name the .cue sheet, or the .bin of the "
     "data track!\n",
     named::none, STATUS_FAILED},
    /* folder_empty */
    {"\nFolder %s holds no files: there is nothing to patch!\n", named::none, STATUS_FAILED},
    /* record_damaged */
    {"\nPatch %s is damaged: its record at byte %llu (offset 0x%llX) would end past the largest file offset, "
     "2^63 - 1!\n",
     named::none, STATUS_FAILED},
    /* trailer_damaged */
    {"\nPatch %s: its file_id.diz trailer is damaged: its length field reads %llu, which puts no begin "
     "marker "
     "before its text!\n",
     named::none, STATUS_FAILED},
    /* not_patched_overlapping */
    {"\nImage %s doesn't hold the patched bytes: the record at byte %llu of the patch (offset 0x%llX) "
     "differs, in bytes no later record overwrites (the patch's records overwrite each other)!\n",
     named::none, STATUS_FAILED},
    /* cant_make_room */
    {"\nCan't make room for the records in image %s (%s)! Nothing was written.\n", named::none,
     STATUS_FAILED},
    /* partly_applied */
    {"\nImage %s is partly written: %llu of %llu records were written before a write failed (%s); apply "
     "the patch again to finish!\n",
     named::none, STATUS_FAILED},
    /* partly_applied_undoable */
    {"\nImage %s is partly written: %llu of %llu records were written before a write failed (%s); apply "
     "the patch again to finish, or `--undo --force` restores it!\n",
     named::none, STATUS_FAILED},
    /* partly_undone */
    {"\nImage %s is partly undone: %llu of %llu records were put back before a write failed (%s); "
     "`--undo --force` again finishes it!\n",
     named::none, STATUS_FAILED},
    /* whole_at_signal */
    {"\nImage %s is whole: all %llu records were written before the signal ended the run.\n", named::none,
     STATUS_FAILED},
    /* check_warned */ {"", named::none, STATUS_WARNED},
    /* cue_file_is_folder */
    {"\nCue sheet %s: FILE %s is a folder, not a file!\n", named::none, STATUS_FAILED},
    /* cue_file_not_regular */
    {"\nCue sheet %s: FILE %s is a FIFO or a device, not a file!\n", named::none, STATUS_FAILED},
    /* cue_tree_elsewhere */
    {"\nCue sheet %s puts the data track at LBA %u, where the data of none of its files lies!\n", named::none,
     STATUS_FAILED},
    /* extract_in_the_way */
    {"\nNothing extracted: %s is in the way of a folder or file of the disc!\n", named::none, STATUS_FAILED},
    /* extract_exists */
    {"\nNothing extracted: %s exists, and only --force replaces a file!\n", named::none, STATUS_FAILED},
    /* extract_cant_write */ {"\nCan't write file %s!\n", named::none, STATUS_FAILED},
    /* extract_cant_make_folder */ {"\nCan't make folder %s!\n", named::none, STATUS_FAILED},
    /* needs_extract */ {"\nOption %s needs -x DIR!\n", named::none, STATUS_FAILED},
    /* needs_tree */ {"\nOption %s needs -R DIR!\n", named::none, STATUS_FAILED},
};

// Compares the number of rows with the value of the last enumerator plus one, so a row added or
// left out on one side alone stops the build. Two limits matter: it counts only, so two swapped
// rows still pass and each ending would then show the other's text; and it names needs_tree as the
// last ending, so an enumerator added after that one must be named here instead, or its index
// would lie one past the table.
static_assert(sizeof MESSAGES / sizeof MESSAGES[0] == static_cast<int>(ending::needs_tree) + 1,
              "one message for every ending, in the order of the enum");

}  // namespace

// The pointer is to a string literal: it stays valid for the whole run and must not be freed. The
// caller supplies the values, and a wrong order isn't always caught by their types. For
// image_lba_differs, open_image passes the name, then the LBA from the cue sheet, then the one
// from the header, which is the order of %s, %u, %u; swapping the last two would still compile and
// blame the wrong side. Three cue sheet rows, such as cue_file_missing, take a second name, the
// FILE's path, which open_sheet stores in the refusal's other.
const char* message_format(ending how) { return MESSAGES[static_cast<int>(how)].format; }

// Picks the endings in which opening, creating or writing a file, or reading a folder, failed.
// Rows such as cant_make_room and partly_applied aren't among them: their format already has a
// place in brackets for a reason, so it is passed as one of their values.
bool names_system_reason(ending how) {
    // The answer is kept here and not in the table, so the static_assert doesn't cover it: an
    // ending can be added, with its row, and this list stays as it was.
    switch (how) {
    // The list goes by single endings, not by kinds of failure. cant_read, image_unreadable and
    // patch_unreadable also tell of input that couldn't be read, and they give false.
    case ending::cant_open:
    case ending::cant_create:
    case ending::cant_write:
    case ending::cant_open_diz:
    // Comes from two places: read_sheet, for a cue sheet that can't be opened or is no regular
    // file, and open_image, when the raw image itself can't be opened. A folder named as the image
    // is caught before that open and gets image_is_folder, which gives false here.
    case ending::cant_open_image:
    case ending::cant_open_patch:
    case ending::cant_update_image:
    // The labels above fall through to this one return, so a new ending that should give true goes
    // anywhere before it.
    case ending::cant_read_folder: return true;
    // Everything not listed gives false, a newly added ending included. Because of this label, the
    // compiler's usual warning about an enumerator missing from a switch doesn't appear, so the
    // choice for a new ending has to be made by hand.
    default: return false;
    }
}

// Tells the caller which name to fill in by itself: cant_read gives source, cant_write gives
// patch. For none the caller has to look to the values that came with the ending, since the format
// may still need some.
named name_in_message(ending how) { return MESSAGES[static_cast<int>(how)].argument; }

// Knows the ending and nothing of the options, so check_warned gives 2 here whatever the command
// line said. The status 1 that the help text promises for warnings under --strict therefore has to
// be settled outside this function.
int exit_status(ending how) { return MESSAGES[static_cast<int>(how)].status; }
