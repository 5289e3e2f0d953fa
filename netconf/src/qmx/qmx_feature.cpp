/*
 * Decides whether a YANG feature is enabled by combining its if-feature conditions with settings
 * given at start-up, and manages the records involved. Settings entries live in one shared queue
 * that exists between qmx_feature_init and qmx_feature_cleanup; the functions that add entries
 * fail outside that span. When a feature is tested, its if-features are evaluated first, which may
 * test further features recursively; then a matching settings entry is applied to the feature and
 * the answer is cached in its flags. Lookups and walks take a module's own queue first and then
 * its submodules.
 */
#include "qmx_feature.h"

#include <cstring>
#include <string_view>

#include "iff_eval.h"
#include "log.h"
#include "qmx_appinfo.h"
#include "qmx_mem.h"
#include "qmx_modutil.h"
#include "xml_util.h"

namespace {

// Library-wide feature settings: the defaults that new features start with and the
// entries given at start-up, in the order they were given.
struct FeatureSettings {
    // Not a usable queue until qmx_feature_init creates it, which is why lookups test initialised
    // before walking it.
    dlq_hdr_t entryQ;
    bool initialised = false;
    boolean enable_default = true;
    uint32_t code_default = QMX_FEATURE_CODE_DYNAMIC;
};

FeatureSettings &settings() {
    static FeatureSettings s;
    return s;
}

std::string_view view(const xmlChar *s) {
    return s ? std::string_view(to_char(s)) : std::string_view();
}

// Two null strings do not count as equal, so a caller for which "both absent" is a match has to
// test that itself.
bool same(const xmlChar *a, const xmlChar *b) {
    return a && b && xml_strcmp(a, b) == 0;
}

// ------------------------------------------------------------------ settings entries

// "module:feature" with exactly one colon; anything else names a feature alone.
struct FeatureText {
    std::string_view modname;  // empty when the text names no module
    std::string_view feature;
    bool qualified = false;
};

// The views point into text and allocate nothing, so text must outlive them. "acm:notify" gives
// module "acm" and feature "notify"; "a:b:c" has two colons, so the whole string becomes the
// feature and qualified is false.
FeatureText split_feature_text(const xmlChar *text) {
    std::string_view all = view(text);
    size_t colon = all.find(':');
    if (colon == std::string_view::npos || all.find(':', colon + 1) != std::string_view::npos) {
        return {{}, all, false};
    }
    return {all.substr(0, colon), all.substr(colon + 1), true};
}

void free_entry(qmx_feature_entry_t *ent) {
    qmx_mem_free(ent->modname);
    qmx_mem_free(ent->feature);
    qmx_mem_free(ent);
}

// The first match in insertion order wins. A missing module name on either side acts as a
// wildcard, so an entry given as plain "x" applies to a feature x of whatever module.
qmx_feature_entry_t *find_feature_entry(const xmlChar *modname, const xmlChar *feature) {
    FeatureSettings &s = settings();
    if (!s.initialised) {
        return nullptr;
    }
    for (auto *ent = dlq_firstRec<qmx_feature_entry_t>(&s.entryQ); ent; ent = dlq_nextRec(ent)) {
        if (same(ent->feature, feature) && (!ent->modname || !modname || same(ent->modname, modname))) {
            return ent;
        }
    }
    return nullptr;
}

// Same matching as find_feature_entry, but on unsplit text. Views are compared because the module
// part has no terminator of its own inside text. Text without a module takes the first entry with
// that feature name, whichever module the entry names.
qmx_feature_entry_t *find_feature_entry_str(const xmlChar *text) {
    FeatureSettings &s = settings();
    if (!s.initialised) {
        return nullptr;
    }
    const FeatureText ft = split_feature_text(text);
    for (auto *ent = dlq_firstRec<qmx_feature_entry_t>(&s.entryQ); ent; ent = dlq_nextRec(ent)) {
        if (view(ent->feature) != ft.feature) {
            continue;
        }
        if (!ft.qualified || !ent->modname || view(ent->modname) == ft.modname) {
            return ent;
        }
    }
    return nullptr;
}

// The length is passed along because a module name cut from "module:feature" is followed by the
// colon, not by a terminator.
xmlChar *copy_view(std::string_view sv) {
    return xml_strndup(to_xml(sv.data()), static_cast<uint32_t>(sv.size()));
}

// A new entry for the names, appended to the settings; NULL when out of memory.
qmx_feature_entry_t *add_entry(std::string_view modname, bool has_modname, std::string_view feature) {
    auto *ent = static_cast<qmx_feature_entry_t *>(qmx_mem_zalloc(sizeof(qmx_feature_entry_t)));
    if (!ent) {
        return nullptr;
    }
    ent->feature = copy_view(feature);
    ent->modname = has_modname ? copy_view(modname) : nullptr;
    // A null modname is a failure just when a module was asked for; otherwise it is stored as
    // null, and that is what makes the entry match in any module.
    if (!ent->feature || (has_modname && !ent->modname)) {
        free_entry(ent);
        return nullptr;
    }
    dlq_enque(&ent->qhdr, &settings().entryQ);
    return ent;
}

qmx_feature_entry_t *new_feature_entry(const xmlChar *text) {
    const FeatureText ft = split_feature_text(text);
    return add_entry(ft.modname, ft.qualified, ft.feature);
}

// The instrumentation library's setting: a disable wins over an earlier enable; an enable
// over an earlier disable only when forced.
status_t new_feature_entry2(const xmlChar *modname, const xmlChar *name, boolean flag, boolean force) {
    if (!modname || !name) {
        return ERR_MISSING_PARAMETER;
    }
    if (!settings().initialised) {
        return ERR_INT_WRONG_INIT_SEQUENCE;
    }
    qmx_feature_entry_t *ent = find_feature_entry(modname, name);
    if (!ent) {
        ent = add_entry(view(modname), true, view(name));
        if (!ent) {
            return ERR_INT_MALLOC_FAILED;
        }
        ent->enable = flag;
        ent->enable_set = true;
        return NO_ERR;
    }
    // An entry may exist with enable_set false because so far just its code was configured; the
    // first enable value is then taken as it is.
    if (!ent->enable_set) {
        ent->enable = flag;
        ent->enable_set = true;
    } else if (ent->enable != flag) {
        // With force false, an entry enabled earlier and now set to false ends up disabled, while
        // one disabled earlier and now set to true stays disabled. Both cases return NO_ERR, so
        // the status does not tell the caller that an enable was ignored.
        if (!flag) {
            log_info("\nFeature '%s' disabled in HRX, overriding CLI enable", to_char(name));
            ent->enable = false;
        } else if (force) {
            ent->enable = true;
        }
    }
    return NO_ERR;
}

// ------------------------------------------------------------------ module walks

qmx_feature_t *find_in_submodules(qmx_module_t *mod, const xmlChar *name, bool allinc) {
    // The module's own queue is not searched here; callers do that first. Nodes of the
    // all-includes queue may have no submodule attached and are skipped.
    if (allinc) {
        for (auto *node = dlq_firstRec<yang_node_t>(qmx_get_allincQ(mod)); node; node = dlq_nextRec(node)) {
            qmx_feature_t *f = node->submod ? qmx_find_feature_que(&node->submod->featureQ, name) : nullptr;
            if (f) {
                return f;
            }
        }
        return nullptr;
    }
    // Without allinc the search is limited to submodules named by this module's own include
    // statements, and an include that yields no submodule is passed over.
    for (auto *inc = dlq_firstRec<qmx_include_t>(&mod->includeQ); inc; inc = dlq_nextRec(inc)) {
        qmx_module_t *sub = qmx_get_include_submod(mod, inc);
        qmx_feature_t *f = sub ? qmx_find_feature_que(&sub->featureQ, name) : nullptr;
        if (f) {
            return f;
        }
    }
    return nullptr;
}

// Visits the features of one queue; false once the callback stopped the walk.
template <typename Fn>
bool visit_queue(dlq_hdr_t *que, boolean enabled_only, Fn &&fn) {
    for (auto *f = dlq_firstRec<qmx_feature_t>(que); f; f = dlq_nextRec(f)) {
        // The test computes and caches the answer of a feature not tested before, so a walk
        // limited to enabled features also changes the flags of those it skips.
        if (enabled_only && !qmx_feature_enabled(f)) {
            continue;
        }
        if (!fn(f)) {
            return false;
        }
    }
    return true;
}

// The module's features, then those of each submodule its include statements name.
template <typename Fn>
void visit_features(qmx_module_t *mod, boolean enabled_only, Fn &&fn) {
    // fn goes to each queue as an lvalue, so one callback object serves the whole walk and keeps
    // its state across submodules. A false result ends the entire walk, not just the current
    // queue.
    if (!visit_queue(&mod->featureQ, enabled_only, fn)) {
        return;
    }
    for (auto *inc = dlq_firstRec<qmx_include_t>(&mod->includeQ); inc; inc = dlq_nextRec(inc)) {
        qmx_module_t *sub = qmx_get_include_submod(mod, inc);
        if (sub && !visit_queue(&sub->featureQ, enabled_only, fn)) {
            return;
        }
    }
}

// ------------------------------------------------------------------ enable test

void cache_answer(qmx_feature_t *f, bool answer) {
    // Marks the answer as final and ends the evaluating state together. The enabled bit is then
    // set or cleared explicitly, so nothing remains of an earlier answer.
    f->flags = static_cast<uint8_t>((f->flags | QMX_FEATURE_FL_CACHED) & ~QMX_FEATURE_FL_EVALUATING);
    if (answer) {
        f->flags |= QMX_FEATURE_FL_ENABLED;
    } else {
        f->flags &= static_cast<uint8_t>(~QMX_FEATURE_FL_ENABLED);
    }
}

// The value of one if-feature of the feature. An expression is evaluated whole even when
// the parser recorded the first feature it names: that feature alone is not its value.
bool iffeature_value(const qmx_feature_t *f, qmx_iffeature_t *iff) {
    if (iff->tkc) {
        return yang_feature_eval_iffeature(f->tkerr.mod, iff);
    }
    // Without tokens the if-feature names a single feature, whose own test is its value; this is
    // where the recursion through dependent features happens. The caller must already have ruled
    // out a record with neither tokens nor a feature.
    return qmx_feature_enabled(iff->feature);
}

}  // namespace

// ===================================================================== records

qmx_feature_t *qmx_new_feature(void) {
    auto *f = static_cast<qmx_feature_t *>(qmx_mem_zalloc(sizeof(qmx_feature_t)));
    if (!f) {
        return nullptr;
    }
    // Both queues must exist from the start, because qmx_free_feature cleans them even when
    // nothing was ever added.
    dlq_createSQue(&f->iffeatureQ);
    dlq_createSQue(&f->appinfoQ);
    // The defaults are copied at creation, so changing them later affects just the features
    // created afterwards.
    f->enabled = settings().enable_default;
    f->code = settings().code_default;
    return f;
}

// Does not unlink the feature, so it must already be off its queue, as qmx_clean_featureQ ensures
// by dequeuing first.
void qmx_free_feature(qmx_feature_t *feature) {
    QMX_VOID_QUIET_IF_MISSING(!feature);
    qmx_mem_free(feature->name);
    qmx_mem_free(feature->descr);
    qmx_mem_free(feature->ref);
    qmx_clean_iffeatureQ(&feature->iffeatureQ);
    qmx_clean_appinfoQ(&feature->appinfoQ);
    qmx_mem_free(feature);
}

void qmx_clean_featureQ(dlq_hdr_t *que) {
    QMX_VOID_QUIET_IF_MISSING(!que);
    while (auto *f = dlq_dequeRec<qmx_feature_t>(que)) {
        qmx_free_feature(f);
    }
}

qmx_iffeature_t *qmx_new_iffeature(void) {
    auto *iff = static_cast<qmx_iffeature_t *>(qmx_mem_zalloc(sizeof(qmx_iffeature_t)));
    if (iff) {
        dlq_createSQue(&iff->refQ);
    }
    return iff;
}

void qmx_free_iffeature(qmx_iffeature_t *iff) {
    QMX_VOID_QUIET_IF_MISSING(!iff);
    // The prefix and name of a borrowed record belong to the if-feature it was cloned from;
    // freeing them here would leave that source with dangling pointers.
    if (!(iff->qhdr.tag & QMX_IFF_TAG_BORROWED)) {
        qmx_mem_free(iff->prefix);
        qmx_mem_free(iff->name);
    }
    // The record's token chain and reference records are its own even when its strings are
    // borrowed, so they are released outside the test above.
    tk_free_chain(iff->tkc);
    while (auto *ref = dlq_dequeRec<qmx_iff_ref_t>(&iff->refQ)) {
        qmx_free_iff_ref(ref);
    }
    qmx_mem_free(iff);
}

namespace {

// Copies an optional string; false only when a copy was needed and failed.
bool copy_opt(const xmlChar *src, xmlChar **dst) {
    *dst = src ? xml_strdup(src) : nullptr;
    return !src || *dst;
}

// A reference that reads the texts of ref, which must outlive it.
qmx_iff_ref_t *borrow_ref(const qmx_iff_ref_t *ref) {
    auto *copy = static_cast<qmx_iff_ref_t *>(qmx_mem_zalloc(sizeof(qmx_iff_ref_t)));
    if (copy) {
        copy->prefix = ref->prefix;
        copy->name = ref->name;
        copy->qhdr.tag = QMX_IFF_TAG_BORROWED;
    }
    return copy;
}

// On failure the references queued so far stay on dst, and the caller releases them by freeing
// dst. The feature pointer is shared in both modes, so the clone does not own the feature.
bool copy_refs(const qmx_iffeature_t *src, qmx_iffeature_t *dst, bool borrow) {
    for (auto *ref = dlq_firstRec<qmx_iff_ref_t>(&src->refQ); ref; ref = dlq_nextRec(ref)) {
        uint32_t plen = ref->prefix ? xml_strlen(ref->prefix) : 0;
        qmx_iff_ref_t *copy = borrow ? borrow_ref(ref) : qmx_new_iff_ref(ref->prefix, plen, ref->name);
        if (!copy) {
            return false;
        }
        copy->feature = ref->feature;
        dlq_enque(&copy->qhdr, &dst->refQ);
    }
    return true;
}

qmx_iffeature_t *clone_iffeature(const qmx_iffeature_t *srciff, bool share_tokens) {
    QMX_RET_IF_MISSING(!srciff, nullptr);
    qmx_iffeature_t *iff = qmx_new_iffeature();
    if (!iff) {
        return nullptr;
    }
    bool ok = true;
    if (share_tokens) {
        // the source outlives a shared copy, so its texts serve both
        iff->qhdr.tag = QMX_IFF_TAG_BORROWED;
        // The borrowed tag has to be in place before a failure path can run, since
        // qmx_free_iffeature would otherwise free these strings of the source.
        iff->prefix = srciff->prefix;
        iff->name = srciff->name;
    } else {
        ok = copy_opt(srciff->prefix, &iff->prefix) && copy_opt(srciff->name, &iff->name);
    }
    if (ok && srciff->tkc) {
        iff->tkc = share_tokens ? tk_view_chain(srciff->tkc) : tk_clone_chain(srciff->tkc);
        ok = iff->tkc != nullptr;
    }
    // One exit serves the failures above: qmx_free_iffeature can take a half-built record because
    // its unset fields are null and its reference queue exists.
    if (!ok || !copy_refs(srciff, iff, share_tokens)) {
        qmx_free_iffeature(iff);
        return nullptr;
    }
    // The evaluation state is carried over too, so the clone of an if-feature that was already
    // evaluated starts with the same result.
    iff->feature = srciff->feature;
    iff->evaluated = srciff->evaluated;
    iff->value = srciff->value;
    iff->short_circuit = srciff->short_circuit;
    iff->eval_mode = srciff->eval_mode;
    iff->tkerr = srciff->tkerr;
    return iff;
}

}  // namespace

// Duplicates the strings, so they stay valid after srciff is freed.
qmx_iffeature_t *qmx_clone_iffeature(const qmx_iffeature_t *srciff) {
    return clone_iffeature(srciff, false);
}

// Avoids duplicating the strings, at the price of an order of release: the clone reads the texts
// of srciff and must be freed before it.
qmx_iffeature_t *qmx_clone_iffeature_shared(const qmx_iffeature_t *srciff) {
    return clone_iffeature(srciff, true);
}

void qmx_clean_iffeatureQ(dlq_hdr_t *que) {
    QMX_VOID_QUIET_IF_MISSING(!que);
    while (auto *iff = dlq_dequeRec<qmx_iffeature_t>(que)) {
        qmx_free_iffeature(iff);
    }
}

// prefix need not be terminated, since prefixlen bounds it, but name must be. Either may be null
// and then stays null. The zeroed tag marks the record as owner of both strings, so
// qmx_free_iff_ref releases the first one when copying the second fails.
qmx_iff_ref_t *qmx_new_iff_ref(const xmlChar *prefix, uint32_t prefixlen, const xmlChar *name) {
    auto *ref = static_cast<qmx_iff_ref_t *>(qmx_mem_zalloc(sizeof(qmx_iff_ref_t)));
    if (!ref) {
        return nullptr;
    }
    bool ok = true;
    if (prefix) {
        ref->prefix = xml_strndup(prefix, prefixlen);
        ok = ref->prefix != nullptr;
    }
    if (ok && name) {
        ref->name = xml_strdup(name);
        ok = ref->name != nullptr;
    }
    if (!ok) {
        qmx_free_iff_ref(ref);
        return nullptr;
    }
    return ref;
}

void qmx_free_iff_ref(qmx_iff_ref_t *ref) {
    QMX_VOID_QUIET_IF_MISSING(!ref);
    if (!(ref->qhdr.tag & QMX_IFF_TAG_BORROWED)) {
        qmx_mem_free(ref->prefix);
        qmx_mem_free(ref->name);
    }
    qmx_mem_free(ref);
}

// A null prefix matches a reference with any prefix or none. A given one must equal the stored
// prefix in full: the text "acm:x" with length 3 matches "acm", but not "ac" or a reference
// without a prefix.
qmx_iff_ref_t *qmx_find_iff_ref(dlq_hdr_t *refQ, const xmlChar *prefix, uint32_t prefixlen,
                                const xmlChar *name) {
    if (!refQ || !name) {
        return nullptr;
    }
    const std::string_view want_prefix =
        prefix ? std::string_view(to_char(prefix), prefixlen) : std::string_view();
    for (auto *ref = dlq_firstRec<qmx_iff_ref_t>(refQ); ref; ref = dlq_nextRec(ref)) {
        if (!ref->name || xml_strcmp(ref->name, name) != 0) {
            continue;
        }
        if (!prefix || (ref->prefix && view(ref->prefix) == want_prefix)) {
            return ref;
        }
    }
    return nullptr;
}

// Takes the first reference in queue order that has been resolved to a feature; null means that
// none has, or that there are no references.
qmx_feature_t *qmx_get_iffeature_ref_feature(const qmx_iffeature_t *iff) {
    QMX_RET_QUIET_IF_MISSING(!iff, nullptr);
    for (auto *ref = dlq_firstRec<qmx_iff_ref_t>(&iff->refQ); ref; ref = dlq_nextRec(ref)) {
        if (ref->feature) {
            return ref->feature;
        }
    }
    return nullptr;
}

// ===================================================================== lookups

qmx_feature_t *qmx_find_feature_que(dlq_hdr_t *que, const xmlChar *name) {
    QMX_RET_IF_MISSING(!que || !name, nullptr);
    for (auto *f = dlq_firstRec<qmx_feature_t>(que); f; f = dlq_nextRec(f)) {
        if (same(f->name, name)) {
            return f;
        }
    }
    return nullptr;
}

qmx_feature_t *qmx_find_feature(qmx_module_t *mod, const xmlChar *name) {
    QMX_RET_IF_MISSING(!mod || !name, nullptr);
    qmx_feature_t *f = qmx_find_feature_que(&mod->featureQ, name);
    if (!f) {
        // The version test selects the search: equal to 2 uses the all-includes queue, any other
        // value uses the module's own include statements.
        f = find_in_submodules(mod, name, qmx_get_yang_version(mod) == 2);
    }
    // A submodule also sees features defined directly in its parent module. This last step reads
    // the parent's own queue and not the queues of the parent's other submodules.
    if (!f && !mod->ismod && mod->parent) {
        f = qmx_find_feature_que(&qmx_get_parent_mod(mod)->featureQ, name);
    }
    return f;
}

// Searches the all-includes queue whatever the YANG version, and unlike qmx_find_feature does not
// turn to the parent when mod is a submodule.
qmx_feature_t *qmx_find_feature_all(qmx_module_t *mod, const xmlChar *name) {
    QMX_RET_IF_MISSING(!mod || !name, nullptr);
    qmx_feature_t *f = qmx_find_feature_que(&mod->featureQ, name);
    return f ? f : find_in_submodules(mod, name, true);
}

qmx_iffeature_t *qmx_find_iffeature(dlq_hdr_t *que, const xmlChar *prefix, const xmlChar *name,
                                    const xmlChar *modprefix) {
    QMX_RET_IF_MISSING(!que || !name, nullptr);
    // A prefix naming the module itself is the same as no prefix.
    auto effective = [modprefix](const xmlChar *p) { return (p && same(p, modprefix)) ? nullptr : p; };
    // With modprefix "a", a request for "a:x" finds an if-feature stored as plain "x", and a
    // request for "x" finds one stored as "a:x".
    const xmlChar *want = effective(prefix);
    for (auto *iff = dlq_firstRec<qmx_iffeature_t>(que); iff; iff = dlq_nextRec(iff)) {
        if (!same(iff->name, name)) {
            continue;
        }
        const xmlChar *have = effective(iff->prefix);
        if ((!have && !want) || same(have, want)) {
            return iff;
        }
    }
    return nullptr;
}

// The returned name still belongs to the module, so the caller must not free it.
const xmlChar *qmx_get_feature_modname(const qmx_feature_t *feature) {
    return (feature && feature->tkerr.mod) ? feature->tkerr.mod->name : nullptr;
}

// ===================================================================== enable test and walks

boolean qmx_feature_enabled(qmx_feature_t *feature) {
    QMX_RET_IF_MISSING(!feature, false);
    // A cached answer is returned without consulting the settings again. An entry added after the
    // first test can therefore show up only once qmx_set_feature_parms has cleared the cached
    // flag.
    if (feature->flags & QMX_FEATURE_FL_CACHED) {
        return (feature->flags & QMX_FEATURE_FL_ENABLED) != 0;
    }
    // A feature met again while its own answer is being computed is part of an if-feature
    // loop: it counts as disabled rather than recursing without end.
    if (feature->flags & QMX_FEATURE_FL_EVALUATING) {
        return false;
    }
    feature->flags |= QMX_FEATURE_FL_EVALUATING;
    bool iffs_true = true;
    for (auto *iff = dlq_firstRec<qmx_iffeature_t>(&feature->iffeatureQ); iff; iff = dlq_nextRec(iff)) {
        // With neither tokens nor a resolved feature there is nothing to evaluate, so the feature
        // is cached as disabled, whatever its settings say.
        if (!iff->tkc && !iff->feature) {
            qmx_set_feature_parms(feature);
            cache_answer(feature, false);
            return false;
        }
        // The if-features are combined with AND: for the values true, false, true the loop stops
        // at the second and leaves the third unevaluated.
        if (!iffeature_value(feature, iff)) {
            iffs_true = false;
            break;
        }
    }
    // Must come before the answer is cached, because this call may change feature->enabled and
    // clear the cached flag. In the reverse order the answer would use the old value and the cache
    // mark could be lost.
    qmx_set_feature_parms(feature);
    // Both sides are needed: a setting cannot switch on a feature whose if-feature is false, and
    // true if-features do not override a disabled setting.
    cache_answer(feature, iffs_true && feature->enabled);
    return (feature->flags & QMX_FEATURE_FL_ENABLED) != 0;
}

boolean qmx_feature_enabled_str(const xmlChar *modname, const xmlChar *revision, const xmlChar *name) {
    QMX_RET_IF_MISSING(!modname || !name, false);
    // An unknown module or feature gives false, which the caller cannot tell apart from a disabled
    // feature.
    qmx_module_t *mod = qmx_find_module(modname, revision);
    qmx_feature_t *f = mod ? qmx_find_feature(mod, name) : nullptr;
    return f ? qmx_feature_enabled(f) : false;
}

void qmx_for_all_features(qmx_module_t *mod, qmx_feature_cbfn_t cbfn, void *cookie, boolean enabled_only) {
    QMX_VOID_IF_MISSING(!mod || !cbfn);
    // The callback gets the module passed in here even for features found in its submodules, and
    // stops the walk by returning false.
    visit_features(mod, enabled_only, [&](qmx_feature_t *f) { return cbfn(mod, f, cookie); });
}

uint32_t qmx_feature_count(qmx_module_t *mod, boolean enabled_only) {
    QMX_RET_IF_MISSING(!mod, 0);
    uint32_t count = 0;
    visit_features(mod, enabled_only, [&count](qmx_feature_t *) {
        count++;
        return true;
    });
    return count;
}

void qmx_set_features_for_mod(qmx_module_t *mod) {
    QMX_VOID_IF_MISSING(!mod);
    // Visits disabled features as well, since a settings entry may be the very thing that turns
    // one of them on.
    visit_features(mod, false, [](qmx_feature_t *f) {
        qmx_set_feature_parms(f);
        return true;
    });
}

// ===================================================================== settings

void qmx_feature_init(void) {
    FeatureSettings &s = settings();
    // A second call without a cleanup in between is reported and changes nothing; creating the
    // queue again would lose the entries already on it.
    if (s.initialised) {
        QMX_INTERNAL_ERROR();
        return;
    }
    // Both defaults are reset here, so values passed to the default setters before this call are
    // lost.
    s.enable_default = true;
    s.code_default = QMX_FEATURE_CODE_DYNAMIC;
    dlq_createSQue(&s.entryQ);
    s.initialised = true;
}

// May be called repeatedly or without a prior init. Afterwards lookups find no entry and
// qmx_feature_init can run again; the two defaults keep their values until then.
void qmx_feature_cleanup(void) {
    FeatureSettings &s = settings();
    if (!s.initialised) {
        return;
    }
    while (auto *ent = dlq_dequeRec<qmx_feature_entry_t>(&s.entryQ)) {
        free_entry(ent);
    }
    s.initialised = false;
}

void qmx_set_feature_enable_default(boolean flag) {
    settings().enable_default = flag;
}

// Any other code is ignored without a report, and the previous default stays.
void qmx_set_feature_code_default(uint32_t code) {
    if (code == QMX_FEATURE_CODE_STATIC || code == QMX_FEATURE_CODE_DYNAMIC) {
        settings().code_default = code;
    }
}

status_t qmx_set_feature_code_entry(const xmlChar *featstr, uint32_t code) {
    QMX_RET_QUIET_IF_MISSING(!featstr, ERR_MISSING_PARAMETER);
    if (!settings().initialised) {
        return ERR_INT_WRONG_INIT_SEQUENCE;
    }
    // The lookup accepts a name without a module, so such text can set or confirm the code of an
    // existing entry, although creating a new one below requires the "module:feature" form.
    qmx_feature_entry_t *ent = find_feature_entry_str(featstr);
    if (ent) {
        // The first code given stays: repeating it is just logged, and a different one is refused.
        // An entry created by an enable setting has code_set false and takes its code here.
        if (!ent->code_set) {
            ent->code = code;
            ent->code_set = true;
        } else if (ent->code == code) {
            log_info("\nFeature '%s' already set with same value", to_char(featstr));
        } else {
            log_error("\nError: feature '%s' already set with conflicting value", to_char(featstr));
            return ERR_INVALID_VALUE;
        }
        return NO_ERR;
    }
    if (!*featstr || !split_feature_text(featstr).qualified) {
        return ERR_INVALID_VALUE;
    }
    ent = new_feature_entry(featstr);
    if (!ent) {
        return ERR_INT_MALLOC_FAILED;
    }
    ent->code = code;
    ent->code_set = true;
    return NO_ERR;
}

status_t qmx_set_feature_enable_entry(const xmlChar *featstr, boolean flag) {
    QMX_RET_QUIET_IF_MISSING(!featstr, ERR_MISSING_PARAMETER);
    if (!settings().initialised) {
        return ERR_INT_WRONG_INIT_SEQUENCE;
    }
    qmx_feature_entry_t *ent = find_feature_entry_str(featstr);
    if (!ent) {
        // A name without a module is accepted here, and the new entry then matches that feature
        // name in any module.
        ent = new_feature_entry(featstr);
        if (!ent) {
            return ERR_INT_MALLOC_FAILED;
        }
    } else if (ent->enable_set && ent->enable != flag) {
        // The first value wins: after an enable, a later disable of the same entry is logged and
        // refused, and the reverse likewise.
        log_info("\nFeature '%s' already %s so ignoring new value", to_char(featstr),
                 ent->enable ? "enabled" : "disabled");
        return ERR_INVALID_VALUE;
    }
    // Reached for a new entry, for one that had just a code so far, and for a repeat of the same
    // value, which changes nothing.
    ent->enable = flag;
    ent->enable_set = true;
    return NO_ERR;
}

// Passes force as false, so this call can disable a feature that was enabled earlier but cannot
// enable one that was disabled.
status_t qmx_set_feature_enable(const xmlChar *modname, const xmlChar *name, boolean flag) {
    return new_feature_entry2(modname, name, flag, false);
}

// Applies the matching settings entry to the feature at most once; after that the parameters-set
// flag makes further calls return at once. A feature without a name or a named module cannot be
// matched and is left alone.
void qmx_set_feature_parms(qmx_feature_t *feature) {
    if (!feature || (feature->flags & QMX_FEATURE_FL_PARMS_SET) || !feature->name) {
        return;
    }
    const qmx_module_t *mod = feature->tkerr.mod;
    if (!mod || !mod->name) {
        return;
    }
    const qmx_feature_entry_t *ent = find_feature_entry(mod->name, feature->name);
    // The parameters-set flag stays clear when nothing matches, so a later call searches again and
    // can pick up an entry added since.
    if (!ent) {
        return;
    }
    // Code and enable are applied separately: an entry that holds just a code leaves
    // feature->enabled at the value it had.
    if (ent->code_set) {
        feature->code = ent->code;
    }
    if (ent->enable_set) {
        feature->enabled = ent->enable;
    }
    // Dropping the cached flag makes the next qmx_feature_enabled work out the answer from the new
    // enabled value instead of returning the old one.
    feature->flags =
        static_cast<uint8_t>((feature->flags & ~QMX_FEATURE_FL_CACHED) | QMX_FEATURE_FL_PARMS_SET);
}
