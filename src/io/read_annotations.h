#pragma once
// Annotations: the scene's true placements of the human, in one of two forms told apart by the
// first character that is not white space. A digit, sign or point starts the response file's
// layout: a line holding the record count alone, then one line per record "x y z angle score"
// (the score is ignored). Anything else starts a CSV table: a header line naming its columns,
// of which x, y, z and angle are read and every other is ignored (a --candidates table is valid
// annotations), then one line per record. Blank lines are skipped in both; a file with no
// records, an empty one included, holds no annotations.

#include <cstddef>
#include <vector>

#include "bytes/hypothesis.h"

//! Reads the annotations file at path ("-" is a file of that name).
//! \param annotations  replaced by the records in file order, each score 0.
//! \throw cimg_library::CImgIOException "Cannot read annotations file 'PATH', WHY." when the
//!   file cannot be opened or read, and "Invalid annotations file 'PATH', line N: WHAT." when
//!   it is malformed (parse_annotations); PATH is shown printable.
void read_annotations(const char* path, std::vector<hypothesis>& annotations);

//! The parsing half of read_annotations, on size bytes at text (no terminator needed).
//! A malformed file: in the response layout a count that is not a whole number of at least 0,
//! anything after the count on its line, a record line that does not hold exactly 5 numbers,
//! an x, y, z or angle that is not finite, fewer or more records than the count; in CSV a header
//! that does not name x, y, z and angle once each, a line whose fields are not as many as the
//! header's, an x, y, z or angle field that is not one finite number.
//! \param path  named in the messages.
//! \param annotations  replaced by the records in file order, each score 0.
//! \throw cimg_library::CImgIOException "Invalid annotations file 'PATH', line N: WHAT."
void parse_annotations(const char* text, std::size_t size, const char* path,
                       std::vector<hypothesis>& annotations);
