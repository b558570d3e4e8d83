/*
 * Reads marks off an image item and writes them back, so that a change can be recorded with both
 * its values and later set either way.
 */
#include "library/UndoableAction.h"

#include "library/ImageItem.h"

TagValue TagValue::of(TagField field, const ImageItem& item)
{
    switch (field) {
    case TagField::tag:
        return tag(item.isTagged());
    case TagField::reject:
        return reject(item.isRejected());
    case TagField::star:
        return star(item.starRating());
    case TagField::colourLabel:
        return colour(item.colourLabel());
    case TagField::rotation:
        return rotation(item.rotation());
    }
    // Reached only with a field that is none of the enumerators.
    return tag(false);
}

void TagValue::applyTo(ImageItem& item) const
{
    switch (m_field) {
    case TagField::tag:
        item.setIsTagged(m_flag);
        break;
    case TagField::reject:
        item.setIsRejected(m_flag);
        break;
    case TagField::star:
        item.setStarRating(m_number);
        break;
    case TagField::colourLabel:
        item.setColourLabel(m_colour);
        break;
    case TagField::rotation:
        item.setRotation(m_number);
        break;
    }
}

// Must run before newValue is applied to the item, since oldValue is whatever the item holds at
// this moment.
TagChange TagChange::of(const ImageItem& item, TagValue newValue)
{
    const TagField field = newValue.field();
    return TagChange { item.id, field, TagValue::of(field, item), std::move(newValue) };
}
