#include "support/var_store.h"

#include <cstring>

#include "support/chars.h"
#include "support/errors.h"
#include "support/memory.h"
#include "support/run_state.h"

// The name index: a hash table over the list whose buckets hold, for each
// name, the record that lookups find (the oldest of that name), chained
// through hash_next. The buckets live in pages of PAGE_SLOTS, so that no
// block passes the allocator's 64 KB limit; the table doubles when it holds
// more names than buckets.
struct var_index {
  var_rec*** pages;
  uint32_t page_count;
  uint32_t names;   // records in the buckets
  var_rec* tail;    // last record of the list
};

namespace {

constexpr uint32_t PAGE_SLOTS = 4096;
constexpr uint32_t MAX_PAGES = 8191;

uint32_t hash_name(const char* name) {
  uint32_t h = 2166136261u;
  for (; *name; ++name) h = (h ^ static_cast<uint8_t>(*name)) * 16777619u;
  return h;
}

var_rec** bucket(var_index* ix, uint32_t hash) {
  uint32_t slot = hash & (ix->page_count * PAGE_SLOTS - 1);
  return &ix->pages[slot / PAGE_SLOTS][slot % PAGE_SLOTS];
}

var_rec* indexed(var_index* ix, const char* name) {
  for (var_rec* v = *bucket(ix, hash_name(name)); v; v = v->hash_next)
    if (std::strcmp(v->name, name) == 0) return v;
  return nullptr;
}

// Files the record unless an older one of that name is already there.
void index_record(var_index* ix, var_rec* rec) {
  var_rec** head = bucket(ix, hash_name(rec->name));
  for (var_rec* v = *head; v; v = v->hash_next)
    if (std::strcmp(v->name, rec->name) == 0) return;
  rec->hash_next = *head;
  *head = rec;
  ++ix->names;
}

void free_pages(var_index* ix) {
  for (uint32_t p = 0; p < ix->page_count; ++p) s_free(&ix->pages[p]);
  s_free(&ix->pages);
}

// Empty buckets for page_count pages, then every record of the list, in
// list order, filed again.
void rebuild(run_state* rs, uint32_t page_count) {
  var_index* ix = rs->var_table;
  if (ix->pages) free_pages(ix);
  ix->page_count = page_count;
  s_calloc(&ix->pages, static_cast<uint16_t>(page_count), sizeof(var_rec**), "insert_var: index");
  for (uint32_t p = 0; p < page_count; ++p)
    s_calloc(&ix->pages[p], PAGE_SLOTS, sizeof(var_rec*), "insert_var: index");
  ix->names = 0;
  ix->tail = nullptr;
  for (var_rec* v = rs->vars; v; v = v->next) {
    v->hash_next = nullptr;
    index_record(ix, v);
    ix->tail = v;
  }
}

var_index* index_of(run_state* rs) {
  if (!rs->var_table) {
    s_calloc(&rs->var_table, 1, sizeof(var_index), "insert_var: index");
    rebuild(rs, 1);
  }
  return rs->var_table;
}

}  // namespace

var_rec* insert_var(run_state* rs, const char* name, uint16_t type, uint8_t flags) {
  var_index* ix = index_of(rs);
  var_rec* rec = nullptr;
  s_calloc(&rec, 1, sizeof(var_rec), rs->vars ? "insert_var 2" : "insert_var");
  permanent_copy(&rec->name, name);
  to_upper(rec->name);
  rec->type = type;
  rec->var_flags = flags;
  if (ix->tail)
    ix->tail->next = rec;
  else
    rs->vars = rec;
  ix->tail = rec;
  index_record(ix, rec);
  if (ix->names > ix->page_count * PAGE_SLOTS && ix->page_count * 2 <= MAX_PAGES)
    rebuild(rs, ix->page_count * 2);
  return rec;
}

var_rec* insert_func(run_state* rs, const char* name, uint16_t type, var_handler handler) {
  var_rec* rec = insert_var(rs, name, type, VF_COMPUTED | VF_READONLY);
  rec->handler = handler;
  return rec;
}

var_rec* find_var(run_state* rs, char* name) {
  to_upper(name);
  return indexed(index_of(rs), name);
}

void drop_labels(run_state* rs) {
  var_rec** link = &rs->vars;
  while (*link) {
    var_rec* v = *link;
    if (v->type == VT_LABEL) {
      *link = v->next;
      if (v->name) s_free(&v->name);
      if (v->text_value) s_free(&v->text_value);
      s_free(&v);
    } else {
      link = &v->next;
    }
  }
  rebuild(rs, index_of(rs)->page_count);
}

var_rec* lookup_var(run_state* rs, int handle, char* name) {
  var_rec* var = find_var(rs, name);
  if (var && (var->var_flags & VF_COMPUTED) && var->handler) var->handler(rs, handle, var);
  return var;
}

var_rec* need_var(run_state* rs, const char* name) {
  char upper_name[256];
  std::strncpy(upper_name, name, sizeof upper_name - 1);
  upper_name[sizeof upper_name - 1] = '\0';
  var_rec* var = find_var(rs, upper_name);
  if (!var) fatal_error("Nonexistant variable \"%s\" referenced!", name);
  return var;
}

