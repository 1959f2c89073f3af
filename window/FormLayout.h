// What every window of the program draws the same way, whatever its toolkit: the places of the
// controls in pixels at 96 dots per inch, their texts and the size limits.
#pragma once

namespace layout {

struct Place {
    int left, top, width, height;
};

// The client area the places are drawn for; controls anchored right follow its right edge.
inline constexpr int kBaseWidth = 261;
inline constexpr int kBaseHeight = 160;
// Limits on the outer window, frame and caption included.
inline constexpr int kMinOuterWidth = 270;
inline constexpr int kMinOuterHeight = 198;
inline constexpr int kMaxOuterHeight = 250;

// On the form. Texts (labels, radio buttons, the check box) get at least these widths, more where
// the font drawn needs it.
inline constexpr Place kButton1{178, 128, 75, 25};
inline constexpr Place kSourceEdit{109, 8, 139, 21};
inline constexpr Place kDestEdit{109, 32, 139, 21};
inline constexpr Place kFileTypeEdit{109, 56, 139, 21};
inline constexpr Place kPanel1{103, 80, 150, 33};
inline constexpr Place kLabel1{8, 11, 37, 13};
inline constexpr Place kDestLabel{8, 35, 56, 13};
inline constexpr Place kLabel2{8, 59, 45, 13};
inline constexpr Place kLabel3{8, 83, 69, 13};
inline constexpr Place kcopyonlycheck{6, 102, 81, 17};
inline constexpr Place kBusy{8, 125, 54, 32};
// In Panel1.
inline constexpr Place kDaysEdit{101, 3, 41, 21};
inline constexpr Place kOlderthanradio{8, 0, 73, 17};
inline constexpr Place kNewerthanradio{8, 16, 73, 17};

inline constexpr char kCaption[] = "Copy/Delete/Move Old Files";
inline constexpr char kApplicationTitle[] = "Kolvex Tool";
inline constexpr char kLabel1Text[] = "Source ";
inline constexpr char kDestLabelText[] = "Destination ";
inline constexpr char kLabel2Text[] = "File Extns";
inline constexpr char kLabel3Text[] = "File Age (days)";
inline constexpr char kOlderthanradioText[] = "Older than";
inline constexpr char kNewerthanradioText[] = "Newer than";
inline constexpr char kcopyonlycheckText[] = "COPY only";
inline constexpr char kBusyText[] = "Busy";
inline constexpr char kSourceEditHint[] =
    "Full file path to the parent folder containing the files you want to move or delete";
inline constexpr char kDestEditHint[] = "Full file path for the moved files OR blank to delete";
inline constexpr char kFileTypeEditHint[] = "Use *.abc;*.efg";
inline constexpr char kDaysEditHint[] = "<0 Younger >0 Older";

}  // namespace layout
