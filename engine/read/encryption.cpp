#include "engine/read/encryption.h"

#include <cstring>

namespace engine {

namespace {

// The lengths of the password entries: 32 bytes up to revision 4, 48 from
// revision 5 on, which adds /OE and /UE of 32. (/Perms, which MuPDF does not
// keep, is not read as a string and so comes through a repair unharmed.)
int password_entry_length(int revision)
{
    return revision >= 5 ? 48 : 32;
}

void put_if_changed(fz_context *ctx, pdf_obj *dict, pdf_obj *key, const unsigned char *value, int length)
{
    pdf_obj *now = pdf_dict_get(ctx, dict, key);
    if (pdf_is_string(ctx, now) && pdf_to_str_len(ctx, now) == size_t(length)
        && std::memcmp(pdf_to_str_buf(ctx, now), value, size_t(length)) == 0)
        return;
    pdf_dict_put_string(ctx, dict, key, reinterpret_cast<const char *>(value), size_t(length));
}

void restore_password_entries(fz_context *ctx, pdf_document *doc)
{
    pdf_obj *encrypt = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Encrypt));
    if (!pdf_is_dict(ctx, encrypt))
        return;
    pdf_crypt *crypt = doc->crypt;
    const int revision = pdf_crypt_revision(ctx, crypt);
    const int length = password_entry_length(revision);
    put_if_changed(ctx, encrypt, PDF_NAME(O), pdf_crypt_owner_password(ctx, crypt), length);
    put_if_changed(ctx, encrypt, PDF_NAME(U), pdf_crypt_user_password(ctx, crypt), length);
    if (revision >= 5) {
        put_if_changed(ctx, encrypt, PDF_NAME(OE), pdf_crypt_owner_encryption(ctx, crypt), 32);
        put_if_changed(ctx, encrypt, PDF_NAME(UE), pdf_crypt_user_encryption(ctx, crypt), 32);
    }
}

// Replaces metadata stream `num`'s data by its bytes in the file, which
// MuPDF then reads as they are (data held in memory is never decrypted), and
// a save writes in the clear, as /EncryptMetadata false asks.
void restore_cleartext_metadata(fz_context *ctx, pdf_document *doc, int num, const QByteArray &bytes)
{
    Owned<pdf_obj> ref(ctx);
    Owned<fz_buffer> data(ctx);
    guarded(ctx, [&] {
        if (!pdf_obj_num_is_stream(ctx, doc, num))
            return;
        ref = pdf_new_indirect(ctx, doc, num, 0);
        if (pdf_dict_get(ctx, ref.get(), PDF_NAME(Type)) != PDF_NAME(Metadata))
            return;
        const pdf_xref_entry *entry = pdf_get_xref_entry_no_null(ctx, doc, num);
        const int64_t offset = entry->stm_ofs;
        const int64_t length = pdf_dict_get_int(ctx, ref.get(), PDF_NAME(Length));
        if (entry->stm_buf || offset <= 0 || length < 0 || offset + length > bytes.size())
            return;
        data = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char *>(bytes.constData()) + offset,
                                              size_t(length));
        pdf_update_stream(ctx, doc, ref.get(), data.get(), 1);
    });
}

} // namespace

void keep_encryption_as_opened(fz_context *ctx, pdf_document *doc, const QByteArray &bytes)
{
    if (!doc->crypt)
        return;
    int count = 0;
    bool cleartext_metadata = false;
    guarded(ctx, [&] {
        restore_password_entries(ctx, doc);
        cleartext_metadata = !pdf_crypt_encrypt_metadata(ctx, doc->crypt);
        count = pdf_xref_len(ctx, doc);
    });
    if (!cleartext_metadata)
        return;
    for (int num = 1; num < count; ++num) {
        try {
            restore_cleartext_metadata(ctx, doc, num, bytes);
        } catch (const Error &) {
            // An object that cannot be read is left to fail where it is used.
        }
    }
}

EncryptionIdentity encryption_identity(fz_context *ctx, pdf_document *doc)
{
    EncryptionIdentity identity;
    pdf_crypt *crypt = doc->crypt;
    if (!crypt)
        return identity;
    identity.encrypted = true;
    guarded(ctx, [&] {
        identity.revision = pdf_crypt_revision(ctx, crypt);
        identity.permissions = pdf_crypt_permissions(ctx, crypt);
    });
    const unsigned char *owner = pdf_crypt_owner_password(ctx, crypt);
    identity.owner = QByteArray(reinterpret_cast<const char *>(owner), password_entry_length(identity.revision));
    if (identity.revision >= 5)
        identity.owner += QByteArray(reinterpret_cast<const char *>(pdf_crypt_owner_encryption(ctx, crypt)), 32);
    return identity;
}

} // namespace engine
