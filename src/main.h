#pragma once
// Run control shared by both programs: the usage line and the exit statuses.

//! Printed on standard error when fewer than six arguments are given.
inline constexpr const char* usage_line =
    "Usage: ./Ombrelo scene.off human.off response.txt min_thres max_thres cand_thres";

//! Exit status of the usage stop (an exit code of -1).
inline constexpr int usage_status = 255;
//! Exit status after any error that ends the run early (a mesh file, the display, memory).
inline constexpr int failure_status = 1;
