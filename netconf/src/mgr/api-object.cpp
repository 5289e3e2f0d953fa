/*
 * Wraps schema objects of the core library in shared handles and copies value trees into records
 * that need the library no more. Each handle points to a data_t record. For schema objects a
 * child's record holds its parent's strongly and the parent's cache refers back weakly, while
 * recorded trees do the reverse. Library reads on schema objects go through checkValid, then the
 * API lock, then the lookup. Recording a value node takes its text from valueText, which picks a
 * formatter by base type, and then repeats the copy for each child.
 */
#include "api-object.h"

#include <exception>
#include <string>

#include "api-status.h"
#include "mgr_io.h"
#include "obj_access.h"
#include "obj_flag_access.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_queue.h"
#include "qmx_list.h"
#include "qmx_num.h"
#include "typ.h"
#include "typ_base.h"
#include "typ_enum.h"
#include "val.h"
#include "xml_util.h"
#include "xmlns.h"

namespace tesk {

// The record that copies of one handle share. Its destructor body runs before its members are
// released, so an owned object is freed while owner and holder are still alive.
struct SessionObject::data_t {
    data_t(obj_template_t *obj, bool owns, std::shared_ptr<data_t> parent, std::shared_ptr<void> keep)
        : object(obj), owned(owns), holder(std::move(parent)), owner(std::move(keep)) {
        if (!object) {
            // A throw here means the destructor never runs, so nothing tries to free the null
            // object.
            throw StatusFailure("can't initialize a SessionObject with a nullptr",
                                ERR_INT_WRONG_INIT_SEQUENCE);
        }
    }
    ~data_t() {
        if (owned) {
            try {
                auto lock = api_lock();
                obj_free_template(object);
            } catch (...) {
                // Without the lock the object stays: a leak is safer than a race.
            }
        }
    }
    data_t(const data_t &) = delete;
    data_t &operator=(const data_t &) = delete;

    obj_template_t *object;
    // True just for templates made by the kind-and-name constructor; objects wrapped from outside
    // and looked-up children are left for others to free.
    bool owned;
    std::shared_ptr<data_t> holder;  // the parent's record, kept while this child lives
    std::shared_ptr<void> owner;     // what the object belongs to (a Session's data)
    // Children handed out, by object, so that a second lookup finds the same record while a
    // handle on it lives; only weak references, so children go with their last handle.
    std::map<const obj_template_t *, std::weak_ptr<data_t>> childCache;
};

// One node of a recorded tree. The parent link is weak because children holds strong handles
// downward; two strong links would form a cycle that is never freed.
struct RecordedSessionObject::data_t {
    std::weak_ptr<data_t> parent;
    xstring name{nullptr};
    qmx_btype_t baseType = QMX_BT_NONE;
    optstring value;
    std::vector<xstring> enumNames;
    std::vector<RecordedSessionObject> children;
};

namespace {

// Keeps a null library text null instead of turning it into an empty one, so callers can tell "not
// set" from "set to nothing".
xstring textOf(const xmlChar *text) {
    return xstring(text ? to_char(text) : nullptr);
}

// The built-in base type definition of the object's type; null when it has none.
typ_def_t *baseTypdef(obj_template_t *object) {
    typ_def_t *typdef = obj_get_typdef(object);
    return typdef ? typ_get_base_typdef(typdef) : nullptr;
}

// The bit or enum names of a bits or enumeration definition, in order; none for other types.
std::vector<xstring> enumNamesOf(const typ_def_t *base) {
    std::vector<xstring> names;
    // A null definition counts as QMX_BT_NONE, so callers may pass the result of baseTypdef
    // unchecked and get an empty list.
    const qmx_btype_t btyp = base ? typ_get_basetype(base) : QMX_BT_NONE;
    if (btyp != QMX_BT_BITS && btyp != QMX_BT_ENUM) {
        return names;
    }
    for (const typ_enum_t *enu = typ_first_enumdef(base); enu; enu = typ_next_enumdef(enu)) {
        names.push_back(textOf(enu->name));
    }
    return names;
}

// Relies on the length the library reports, not on a terminator, to build the text. A failed
// conversion throws with the library's status, which also ends the text of a whole list when the
// number is a member of one.
std::string numberText(const qmx_num_t &num, qmx_btype_t btyp) {
    xmlChar buf[QMX_NUM_MAX_STRLEN + 1] = {};
    uint32_t len = 0;
    if (const status_t res = qmx_sprintf_num(buf, &num, btyp, &len); res != NO_ERR) {
        throw StatusFailure("invalid number", res);
    }
    return std::string(to_char(buf), len);
}

// Only a null text becomes the two quote characters; a present but empty string stays empty.
std::string orQuotes(const xmlChar *text) {
    return text ? std::string(to_char(text)) : std::string("\"\"");
}

// The members of a bits or slist value joined by single blanks. A member still held as the
// word it was read as is that word, whatever the list's type.
std::string listText(const qmx_list_t &list) {
    std::string out;
    // A flag is needed because out can still be empty after a member was written: the members ""
    // and "b" give " b", which a test on out.empty() would shorten to "b".
    bool first = true;
    for (const qmx_lmem_t *mem = dlq_firstRec<qmx_lmem_t>(&list.memQ); mem; mem = dlq_nextRec(mem)) {
        std::string part;
        // The raw flag is tested before any type, since a raw member of, say, a number list holds
        // its word in val.str and must not be read as a number.
        if ((mem->flags & QMX_FL_LMEM_RAW) || typ_is_string(list.btyp)) {
            part = orQuotes(mem->val.str);
        } else if (typ_is_number(list.btyp)) {
            part = numberText(mem->val.num, list.btyp);
        } else if (list.btyp == QMX_BT_ENUM) {
            part = orQuotes(mem->val.enu.name);
        } else if (list.btyp == QMX_BT_BOOLEAN) {
            part = mem->val.boo ? "true" : "false";
        } else if (list.btyp == QMX_BT_BITS) {
            if (!mem->val.bit.name) {
                // Members already written are kept: the bits a, unnamed, c give "a".
                break;  // a bit without a name ends the text
            }
            part = to_char(mem->val.bit.name);
        } else {
            // Reached only when the list has a member, so an empty list of whatever type gives the
            // empty text.
            throw StatusFailure("invalid lbtyp", ERR_INT_INVALID_VALUE);
        }
        if (!first) {
            out += ' ';
        }
        out += part;
        first = false;
    }
    return out;
}

optstring stringText(const val_value_t *value) {
    // Tested before the password check, so a password node without a string gives no value, not
    // the mask.
    if (!value->v.str) {
        return optstring();
    }
    if (value->obj && obj_is_password(value->obj)) {
        return optstring("****");
    }
    return optstring(to_char(value->v.str));
}

optstring identityText(const val_value_t *value) {
    const val_idref_t &idref = value->v.idref;
    if (!idref.name) {
        return optstring();
    }
    // Namespace id 0 means there is no prefix to look up. Otherwise prefix and name are joined by
    // a colon: prefix "ex" and name "foo" give "ex:foo".
    if (idref.nsid == 0) {
        return optstring(to_char(idref.name));
    }
    const xmlChar *prefix = xmlns_get_ns_prefix(idref.nsid);
    return optstring((prefix ? std::string(to_char(prefix)) : std::string()) + ":" + to_char(idref.name));
}

}  // namespace

// ---- SessionObject

SessionObject::SessionObject(obj_template_t *object, std::shared_ptr<void> owner) {
    // A null object leaves data_ empty, so the handle is merely invalid and the throwing check in
    // data_t is not reached.
    if (object) {
        data_ = std::make_shared<data_t>(object, false, nullptr, std::move(owner));
    }
}

// Holds the API lock from making the template to recording it. Until the record exists nothing
// else frees the template, so each failure path does so by hand.
SessionObject::SessionObject(obj_kind_t kind, const xstring &name) {
    auto lock = api_lock();
    obj_template_t *object = obj_new_template(kind);
    if (!object) {
        throw StatusFailure("failed to create new SessionObject template", ERR_INT_MALLOC_FAILED);
    }
    if (!name.isNull()) {
        if (const status_t res = obj_set_name(object, to_xml(name.c_str())); res != NO_ERR) {
            obj_free_template(object);
            throw StatusFailure("failed to name new SessionObject", res);
        }
    }
    try {
        data_ = std::make_shared<data_t>(object, true, nullptr, nullptr);
    } catch (...) {
        // If make_shared throws, no record was completed and no destructor will free the object,
        // so this is the only release and not a second one.
        obj_free_template(object);
        throw;
    }
}

void SessionObject::checkValid() const {
    if (!data_) {
        throw StatusFailure("tried to use invalid SessionObject", ERR_NOT_FOUND);
    }
}

// Returns null for an invalid handle instead of throwing. The pointer does not keep the object
// alive; for an owned object it is good only while a handle remains.
obj_template_t *SessionObject::object() const {
    return data_ ? data_->object : nullptr;
}

// One of the library's texts of the object, read under the API lock.
xstring SessionObject::text(const xmlChar *(*getter)(const obj_template_t *)) const {
    checkValid();
    auto lock = api_lock();
    return textOf(getter(data_->object));
}

// This and the text getters after it differ only in the library function they pass; text() does
// the validity check and the locking for them.
xstring SessionObject::name() const {
    return text(obj_get_name);
}
xstring SessionObject::typeName() const {
    return text(obj_get_type_name);
}
xstring SessionObject::keyword() const {
    return text(obj_get_typestr);
}
xstring SessionObject::description() const {
    return text(obj_get_description);
}
xstring SessionObject::altDescription() const {
    return text(obj_get_alt_description);
}
xstring SessionObject::reference() const {
    return text(obj_get_reference);
}
xstring SessionObject::defaultValue() const {
    return text(obj_get_default);
}
xstring SessionObject::moduleName() const {
    return text(obj_get_mod_name);
}
xstring SessionObject::moduleVersion() const {
    return text(obj_get_mod_version);
}
xstring SessionObject::units() const {
    return text(obj_get_units);
}

qmx_btype_t SessionObject::baseType() const {
    checkValid();
    auto lock = api_lock();
    const typ_def_t *base = baseTypdef(data_->object);
    return base ? typ_get_basetype(base) : QMX_BT_NONE;
}

xstring SessionObject::baseTypeName() const {
    checkValid();
    auto lock = api_lock();
    const typ_def_t *base = baseTypdef(data_->object);
    if (!base) {
        return xstring();
    }
    return textOf(typ_get_name(base));
}

std::vector<xstring> SessionObject::enumNames() const {
    checkValid();
    auto lock = api_lock();
    return enumNamesOf(baseTypdef(data_->object));
}

// Called with the API lock held.
SessionObject SessionObject::childHandle(obj_template_t *child) const {
    auto &cache = data_->childCache;
    if (const auto it = cache.find(child); it != cache.end()) {
        // Locking the weak reference tests and keeps the record in one step; an expired entry
        // falls through and is replaced below.
        if (std::shared_ptr<data_t> kept = it->second.lock()) {
            return SessionObject(std::move(kept));
        }
    }
    // The child gets no owner of its own: it holds this record, which leads up the chain to the
    // one that has the owner.
    auto record = std::make_shared<data_t>(child, false, data_, nullptr);
    cache[child] = record;
    return SessionObject(std::move(record));
}

SessionObject SessionObject::child(const xstring &name) const {
    checkValid();
    auto lock = api_lock();
    dlq_hdr_t *que = obj_get_datadefQ(data_->object);
    // An object without a child queue, or a null name, is an ordinary miss and gives an invalid
    // handle, not an exception.
    if (!que || name.isNull()) {
        return SessionObject();
    }
    for (auto *obj = dlq_firstRec<obj_template_t>(que); obj; obj = dlq_nextRec(obj)) {
        // The first match in queue order wins.
        if (!obj_is_cloned(obj) && textOf(obj_get_name(obj)) == name) {
            return childHandle(obj);
        }
    }
    return SessionObject();
}

std::vector<SessionObject> SessionObject::children() const {
    checkValid();
    auto lock = api_lock();
    std::vector<SessionObject> out;
    dlq_hdr_t *que = obj_get_datadefQ(data_->object);
    if (!que) {
        return out;
    }
    for (auto *obj = dlq_firstRec<obj_template_t>(que); obj; obj = dlq_nextRec(obj)) {
        if (!obj_is_cloned(obj)) {
            // Going through childHandle gives the same records that child() returns for these
            // objects.
            out.push_back(childHandle(obj));
        }
    }
    return out;
}

// ---- RecordedSessionObject

void RecordedSessionObject::attachTo(const RecordedSessionObject &parent) {
    if (parent.isValid()) {
        data_->parent = parent.data_;
        parent.data_->children.push_back(*this);
    }
}

RecordedSessionObject::RecordedSessionObject(const xstring &name, const RecordedSessionObject &parent)
    : data_(std::make_shared<data_t>()) {
    data_->name = name;
    data_->baseType = QMX_BT_CONTAINER;
    attachTo(parent);
}

// A null object still gives a valid node, with a null name, base type QMX_BT_NONE and no enum
// names, and it is attached like the others.
RecordedSessionObject::RecordedSessionObject(obj_template_t *object, const RecordedSessionObject &parent)
    : data_(std::make_shared<data_t>()) {
    if (object) {
        auto lock = api_lock();
        data_->name = textOf(obj_get_name(object));
        const typ_def_t *base = baseTypdef(object);
        data_->baseType = base ? typ_get_basetype(base) : QMX_BT_NONE;
        data_->enumNames = enumNamesOf(base);
    }
    attachTo(parent);
}

RecordedSessionObject::RecordedSessionObject(const val_value_t *value, const RecordedSessionObject &parent)
    : data_(std::make_shared<data_t>()) {
    if (!value) {
        throw StatusFailure("can't record a value from a nullptr", ERR_INT_WRONG_INIT_SEQUENCE);
    }
    data_->name = textOf(value->name);
    data_->baseType = value->btyp;
    // The names come from the schema object, not the value, so a node without one records none.
    if (value->obj && (value->btyp == QMX_BT_BITS || value->btyp == QMX_BT_ENUM)) {
        data_->enumNames = enumNamesOf(baseTypdef(value->obj));
    }
    // Only containers skip the call. Other complex types, such as a list, make valueText throw;
    // the catch turns that into "no value" and the copy goes on to the children.
    if (value->btyp != QMX_BT_CONTAINER) {
        try {
            data_->value = valueText(value);
        } catch (const std::exception &) {
            data_->value = optstring();
        }
    }
    for (const val_value_t *child = val_get_first_child(value); child; child = val_get_next_child(child)) {
        try {
            // Recurses once per tree level. The invalid parent makes attachTo do nothing in the
            // child, so the push here is the only one and the child is not listed twice.
            data_->children.push_back(RecordedSessionObject(child, RecordedSessionObject()));
        } catch (const std::exception &) {
            // A child that cannot be copied is left out of the record.
        }
    }
    attachTo(parent);
}

void RecordedSessionObject::checkValid() const {
    if (!data_) {
        throw StatusFailure("tried to use invalid RecordedSessionObject", ERR_NOT_FOUND);
    }
}

xstring RecordedSessionObject::name() const {
    checkValid();
    return data_->name;
}

qmx_btype_t RecordedSessionObject::baseType() const {
    checkValid();
    return data_->baseType;
}

optstring RecordedSessionObject::value() const {
    checkValid();
    return data_->value;
}

// The reference points into the record, so the caller must keep a handle on this node while using
// it.
const std::vector<xstring> &RecordedSessionObject::enumNames() const {
    checkValid();
    return data_->enumNames;
}

RecordedSessionObject RecordedSessionObject::parent() const {
    checkValid();
    // When the parent's record is gone, lock() gives null and the result is an invalid handle.
    return RecordedSessionObject(data_->parent.lock());
}

// The vector is a copy, but its handles share the child records with this node.
std::vector<RecordedSessionObject> RecordedSessionObject::children() const {
    checkValid();
    return data_->children;
}

// ---- value text

optstring valueText(const val_value_t *value) {
    if (!value) {
        return optstring();
    }
    const qmx_btype_t btyp = value->btyp;
    switch (btyp) {
        case QMX_BT_NONE:
            return optstring();
        case QMX_BT_ANY:
        case QMX_BT_CONTAINER:
        case QMX_BT_CHOICE:
        case QMX_BT_CASE:
        case QMX_BT_LIST:
        case QMX_BT_ANYDATA:
        case QMX_BT_EXTERN:
        case QMX_BT_INTERN:
            throw StatusFailure("unimplemented btyp", ERR_INT_INVALID_VALUE);
        case QMX_BT_BITS:
        case QMX_BT_SLIST:
            return optstring(listText(value->v.list));
        case QMX_BT_ENUM:
            return value->v.enu.name ? optstring(to_char(value->v.enu.name)) : optstring();
        case QMX_BT_UNION:
            return value->v.str ? optstring(to_char(value->v.str)) : optstring();
        case QMX_BT_EMPTY:
            // A set empty leaf gives a valid text of length zero, which stays distinct from the
            // invalid result for an unset one.
            return value->v.boo ? optstring("") : optstring();
        case QMX_BT_BOOLEAN:
            return optstring(value->v.boo ? "true" : "false");
        case QMX_BT_STRING:
        case QMX_BT_INSTANCE_ID:
        case QMX_BT_LEAFREF:
            return stringText(value);
        case QMX_BT_BINARY:
            // Gives the size in place of the content: a ustrlen of 12 yields "12-byte binary
            // string".
            return optstring(std::to_string(value->v.binary.ustrlen) + "-byte binary string");
        case QMX_BT_IDREF:
            return identityText(value);
        default:
            break;
    }
    if (typ_is_number(btyp)) {
        return optstring(numberText(value->v.num, btyp));
    }
    throw StatusFailure("illegal btyp (" + std::to_string(static_cast<uint32_t>(btyp)) + ")",
                        ERR_INT_INVALID_VALUE);
}

}  // namespace tesk
