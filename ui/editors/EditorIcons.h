#pragma once

#include <QIcon>

// The small pictures of the editors' buttons, lists and trees, drawn here
// so that they look the same with every style.
enum class TEditorGlyph {
    Add,
    Remove,
    MoveUp,
    MoveDown,
    Refresh,
    Save,
    Cancel,
    Back,
    UpOneLevel,
    Vehicle,
    FolderClosed,
    FolderOpen,
    Attribute,
};

QIcon EditorIcon(TEditorGlyph glyph);
