#pragma once
// Handles on schema objects and on value trees: SessionObject stands for a schema node of a
// loaded module (or one the API made itself), with its texts, type and children; a
// RecordedSessionObject is a self-contained copy of a value tree, such as a reply, that stays
// readable after the engine has freed the tree; valueText gives one data value as text.
//
// The handles are cheap to copy: copies share one record. A handle without a record is not
// valid; every operation but isValid then throws a StatusFailure whose text begins "tried to
// use invalid". The SessionObject operations that call the core library hold the API lock
// while they do; valueText and the recorded trees read the value nodes they are given without
// it, so their callers hold the tree still.

#include <map>
#include <memory>
#include <vector>

#include "api-string.h"
#include "obj.h"
#include "qmx_types.h"

struct val_value_t;

namespace tesk {

class SessionObject {
public:
    struct data_t;

    // Not valid.
    SessionObject() = default;
    // A handle on an object it does not own; a null object gives an invalid handle. The owner
    // is kept alive as long as the handle or a child looked up through it: the object belongs
    // to the owner's modules (a Session's data), so they must not go first.
    explicit SessionObject(obj_template_t *object, std::shared_ptr<void> owner = nullptr);
    // A new object of that kind that the handle owns and frees with its last copy; a null name
    // leaves it unnamed. Throws "failed to create new SessionObject template" (3) when the
    // library refuses the kind, "failed to name new SessionObject" with the library's status
    // when the kind cannot carry the name.
    SessionObject(obj_kind_t kind, const xstring &name);

    bool isValid() const { return data_ != nullptr; }
    // Throws "tried to use invalid SessionObject" (225) for an invalid handle.
    void checkValid() const;

    // The library's texts; null where the library has none.
    xstring name() const;
    xstring typeName() const;
    xstring keyword() const;
    xstring description() const;
    xstring altDescription() const;
    xstring reference() const;
    xstring defaultValue() const;
    xstring moduleName() const;
    xstring moduleVersion() const;
    xstring units() const;

    // The base type of the object's built-in base type definition; 0 without a type.
    qmx_btype_t baseType() const;
    // That definition's name; the empty (not null) text without a type.
    xstring baseTypeName() const;
    // For bits and enumerations, every bit or enum name of that definition in order; else none.
    std::vector<xstring> enumNames() const;

    // The data-definition child of that name (clones skipped); invalid when there is none.
    // While a handle on a child lives, looking it up again gives a handle on the same record.
    SessionObject child(const xstring &name) const;
    // Every data-definition child in order, clones skipped.
    std::vector<SessionObject> children() const;

    // The object itself; null for an invalid handle.
    obj_template_t *object() const;
    // True when both handles share one record.
    bool sameRecord(const SessionObject &other) const { return data_ == other.data_; }

private:
    explicit SessionObject(std::shared_ptr<data_t> data) : data_(std::move(data)) {}
    SessionObject childHandle(obj_template_t *child) const;
    xstring text(const xmlChar *(*getter)(const obj_template_t *)) const;

    std::shared_ptr<data_t> data_;
};

class RecordedSessionObject {
public:
    struct data_t;

    // Not valid.
    RecordedSessionObject() = default;
    // A container node of that name without a value. Each constructor below appends the new
    // node to a valid parent's children; the parent owns its children, a child refers to its
    // parent weakly.
    RecordedSessionObject(const xstring &name, const RecordedSessionObject &parent);
    // A node of the object's name, base type and enum names, without a value.
    RecordedSessionObject(obj_template_t *object, const RecordedSessionObject &parent);
    // A copy of the value tree: name, base type, enum names, value text (none for a container,
    // and none where valueText throws) and the children, which carry no parent reference;
    // a child whose copy throws is left out.
    RecordedSessionObject(const val_value_t *value, const RecordedSessionObject &parent);

    bool isValid() const { return data_ != nullptr; }
    // Throws "tried to use invalid RecordedSessionObject" (225) for an invalid handle.
    void checkValid() const;

    xstring name() const;
    qmx_btype_t baseType() const;
    optstring value() const;
    const std::vector<xstring> &enumNames() const;
    // The parent; invalid when there is none or it no longer exists.
    RecordedSessionObject parent() const;
    std::vector<RecordedSessionObject> children() const;

private:
    explicit RecordedSessionObject(std::shared_ptr<data_t> data) : data_(std::move(data)) {}
    void attachTo(const RecordedSessionObject &parent);

    std::shared_ptr<data_t> data_;
};

// The value as text, by its base type: not valid for none; "true" or "false"; numbers as the
// library prints them (a failure throws "invalid number" with its status); strings, leafrefs
// and instance identifiers as they are ("****" when the object is a password); enumerations
// and unions their text; empty the empty text when set; binary "N-byte binary string";
// identityrefs "prefix:name" (the name alone without a namespace); bits and slists their
// members joined by single blanks. Complex types throw "unimplemented btyp" (4), unknown
// ones "illegal btyp (N)" (4).
optstring valueText(const val_value_t *value);

}  // namespace tesk
