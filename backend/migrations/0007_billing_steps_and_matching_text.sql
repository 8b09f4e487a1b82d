-- Billing steps under concurrent writes and at a firm's size; matching text repairs.
--
-- Billed minutes. An entry's figure is computed with its matter's and firm's step rows
-- locked for share, so an entry written while the step changes waits for that change and
-- bills at the step that stands when it commits. A step change (through the procedures or
-- written straight to the tables) reaches the editable entries in one statement that
-- rewrites only billable entries whose figure changes.
--
-- Entries that were already sent when billing steps came in carry no figure (null); every
-- entry written since carries one.
--
-- Matching text. Text is put in NFKC (compatibility characters such as the ligature "ﬁ"
-- read as plain letters) before folding. Every dash (U+2010 to U+2015, the minus sign) and
-- the backslash join numbers as the hyphen does, so a numeric code is not found inside
-- "15–03–2026" or "15\03\2026". Lookup keys are cut at 200 characters.
--
-- Member rules: a rule's key is its folded word list (spacing and punctuation do not make
-- a second rule), and a member holds at most 500 rules.

-- ---------------------------------------------------------------- billed minutes

-- Databases that applied the first form of 0005 hold the figure as not null.
alter table public.time_entries alter column billed_minutes drop not null,
  alter column billed_minutes drop default;

-- The editable entries of a matter, found without reading the firm's history.
create index time_entries_editable_matter_idx on public.time_entries (matter_id)
  where status in ('draft', 'returned');

create or replace function corvantis_private.set_billed_minutes() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_step integer;
begin
  -- For share: a step change in progress is waited for, and its committed value read.
  select coalesce(x.billing_increment_minutes, f.billing_increment_minutes, 6) into v_step
    from public.matters x join public.firms f on f.id = x.firm_id
   where x.id = new.matter_id
     for share of x, f;
  new.billed_minutes := corvantis_private.billed_minutes(
    new.duration_minutes, new.is_billable, coalesce(v_step, 6));
  return new;
end
$$;

-- The editable entries of the firm's matters (of one matter when given) follow the step
-- that now stands. Only billable entries whose figure changes are written.
create or replace function corvantis_private.rebill_editable(p_firm_id uuid, p_matter_id uuid) returns void
language sql security definer set search_path = public, pg_temp as $$
  update public.time_entries t
     set billed_minutes = corvantis_private.billed_minutes(t.duration_minutes, true, s.step)
    from (select x.id, coalesce(x.billing_increment_minutes, f.billing_increment_minutes, 6) as step
            from public.matters x join public.firms f on f.id = x.firm_id
           where x.firm_id = p_firm_id and (p_matter_id is null or x.id = p_matter_id)) s
   where t.matter_id = s.id
     and t.status in ('draft', 'returned') and t.is_billable
     and t.billed_minutes is distinct from corvantis_private.billed_minutes(t.duration_minutes, true, s.step)
$$;

create function corvantis_private.firm_step_changed() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  perform corvantis_private.rebill_editable(new.id, null);
  return null;
end
$$;

create function corvantis_private.matter_step_changed() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  perform corvantis_private.rebill_editable(new.firm_id, new.id);
  return null;
end
$$;

create trigger corvantis_firm_step_changed after update of billing_increment_minutes on public.firms
  for each row when (old.billing_increment_minutes is distinct from new.billing_increment_minutes)
  execute function corvantis_private.firm_step_changed();
create trigger corvantis_matter_step_changed after update of billing_increment_minutes on public.matters
  for each row when (old.billing_increment_minutes is distinct from new.billing_increment_minutes)
  execute function corvantis_private.matter_step_changed();

-- The procedures leave the rebill to the triggers above.
create or replace function public.save_firm_settings(p_billing_increment_minutes integer) returns void
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_m public.firm_memberships := corvantis_private.require_admin();
begin
  if p_billing_increment_minutes is null then
    raise exception 'Elige el incremento de facturación.';
  end if;
  perform corvantis_private.require_increment(p_billing_increment_minutes);
  update public.firms set billing_increment_minutes = p_billing_increment_minutes
   where id = v_m.firm_id;
end
$$;

create or replace function public.save_matter(
  p_matter_id uuid,
  p_client_id uuid,
  p_code text,
  p_name text,
  p_description text,
  p_practice_area text,
  p_responsible uuid,
  p_keywords text[],
  p_billing_increment_minutes integer default null
) returns uuid
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_m public.firm_memberships := corvantis_private.require_admin();
  v_id uuid;
  v_keywords text[] := '{}';
begin
  if p_client_id is null or not exists (
       select 1 from public.clients c
       where c.id = p_client_id and c.firm_id = v_m.firm_id and c.status = 'active') then
    raise exception 'El cliente no existe o no está activo en tu firma.';
  end if;
  if p_code is null or length(btrim(p_code)) = 0 then
    raise exception 'Escribe el código del asunto.';
  end if;
  if p_name is null or length(btrim(p_name)) = 0 then
    raise exception 'Escribe el nombre del asunto.';
  end if;
  if p_responsible is not null and not exists (
       select 1 from public.firm_memberships f
       where f.id = p_responsible and f.firm_id = v_m.firm_id and f.status = 'active') then
    raise exception 'El socio responsable no es un miembro activo de la firma.';
  end if;
  perform corvantis_private.require_increment(p_billing_increment_minutes);
  if exists (select 1 from public.matters x
             where x.firm_id = v_m.firm_id and x.code = btrim(p_code)
               and x.id is distinct from p_matter_id) then
    raise exception 'Ya existe un asunto con el código «%» en la firma.', btrim(p_code);
  end if;
  -- Each keyword once, ignoring case, in the order given, within the same bounds as before.
  select coalesce(array_agg(d.k order by d.o), '{}') into v_keywords
  from (select distinct on (lower(btrim(u.k))) btrim(u.k) as k, u.o
          from unnest(coalesce(p_keywords, '{}')) with ordinality as u(k, o)
         where btrim(coalesce(u.k, '')) <> ''
         order by lower(btrim(u.k)), u.o) d;
  if cardinality(v_keywords) > 50 then
    raise exception 'Un asunto admite como máximo 50 palabras clave.';
  end if;
  if exists (select 1 from unnest(v_keywords) k where length(k) > 100) then
    raise exception 'Cada palabra clave admite como máximo 100 caracteres.';
  end if;

  if p_matter_id is null then
    insert into public.matters
      (firm_id, client_id, code, name, description, practice_area, responsible_membership_id, status,
       billing_increment_minutes)
    values
      (v_m.firm_id, p_client_id, btrim(p_code), btrim(p_name), btrim(coalesce(p_description, '')),
       btrim(coalesce(p_practice_area, '')), p_responsible, 'active', p_billing_increment_minutes)
    returning id into v_id;
  else
    update public.matters
       set client_id = p_client_id, code = btrim(p_code), name = btrim(p_name),
           description = btrim(coalesce(p_description, '')),
           practice_area = btrim(coalesce(p_practice_area, '')),
           responsible_membership_id = p_responsible,
           billing_increment_minutes = p_billing_increment_minutes
     where id = p_matter_id and firm_id = v_m.firm_id
     returning id into v_id;
    if v_id is null then
      raise exception 'El asunto no existe en tu firma.';
    end if;
    delete from public.matter_keywords where matter_id = v_id;
  end if;
  insert into public.matter_keywords (matter_id, keyword) select v_id, k from unnest(v_keywords) k;
  return v_id;
end
$$;

-- ---------------------------------------------------------------- text

-- Plain ASCII (most titles and terms) needs neither of the first two steps.
create or replace function corvantis_private.fold_text(p_text text) returns text
language sql immutable as $$
  select case when octet_length(coalesce(p_text, '')) = length(coalesce(p_text, ''))
    then lower(coalesce(p_text, ''))
    else lower(translate(normalize(p_text, NFKC),
      'ÁÀÂÄÃÅÉÈÊËÍÌÎÏÓÒÔÖÕÚÙÛÜÑÇáàâäãåéèêëíìîïóòôöõúùûüñç',
      'AAAAAAEEEEIIIIOOOOOUUUUNCaaaaaaeeeeiiiiooooouuuunc')) end
$$;

-- What joins two numbers into one: the ASCII separators, the backslash, every dash
-- (U+2010 to U+2015) and the minus sign, as one bracket expression.
create function corvantis_private.number_joiners() returns text
language sql immutable as $$
  select '[-./,:_\\' || chr(8208) || '-' || chr(8213) || chr(8722) || ']'
$$;

create or replace function corvantis_private.code_pattern(p_code text) returns text
language sql immutable as $$
  select case
    when length(string_agg(w[1], '')) < 4 then null
    when string_agg(w[1], '') ~ '^[0-9]+$' then
      '(?<![0-9]' || corvantis_private.number_joiners() || ')(?<![a-z0-9])'
        || string_agg(w[1], '[^a-z0-9]{0,3}' order by n)
        || '(?![a-z0-9])(?!' || corvantis_private.number_joiners() || '[0-9])'
    else
      '(^|[^a-z0-9])' || string_agg(w[1], '[^a-z0-9]{0,3}' order by n) || '($|[^a-z0-9])'
    end
  from regexp_matches(corvantis_private.fold_text(p_code), '[a-z]+|[0-9]+', 'g')
       with ordinality as t(w, n)
$$;

-- The same terms as before with their keys cut to what an index entry can hold; titles
-- are cut alike in text_keys.
create or replace function corvantis_private.phrase_term(p_phrase text, out lookup text, out pattern text,
                                                         out strength integer)
language sql immutable as $$
  select case when w <> '' then left(array_to_string((string_to_array(w, ' '))[1:3], ''), 200) end,
         case when w <> '' then '(^|[^a-z0-9])' || replace(w, ' ', '[^a-z0-9]+') || '($|[^a-z0-9])' end,
         length(t)
  from (select t, corvantis_private.word_list(t) as w
          from (select corvantis_private.fold_text(p_phrase) as t) f) g
$$;

create or replace function corvantis_private.text_keys(p_folded text) returns text[]
language sql immutable as $$
  select coalesce(array_agg(distinct left(array_to_string(w.a[i:i + d], ''), 200)), '{}')
  from (select string_to_array(nullif(corvantis_private.word_list(p_folded), ''), ' ') as a) w,
       generate_series(1, coalesce(cardinality(w.a), 0)) i, generate_series(0, 7) d
  where i + d <= cardinality(w.a)
$$;

create or replace function corvantis_private.add_matter_terms(p_ids uuid[]) returns void
language sql security definer set search_path = public, pg_temp as $$
  insert into corvantis_private.match_terms (firm_id, kind, matter_id, evidence, lookup, pattern, strength)
  select x.firm_id, 'codigo', x.id, x.code, left(corvantis_private.compact(x.code), 200),
         corvantis_private.code_pattern(x.code), 1000 + length(x.code)
    from unnest(p_ids) i(id) join public.matters x on x.id = i.id
   where corvantis_private.code_pattern(x.code) is not null
  union all
  select x.firm_id, 'nombre', x.id, x.name, p.lookup, p.pattern, p.strength
    from unnest(p_ids) i(id) join public.matters x on x.id = i.id
   cross join lateral corvantis_private.phrase_term(x.name) p
   where p.lookup is not null
$$;

-- Terms written under the earlier folding: those of records whose text NFKC changes, every
-- numeric code (its pattern gained joiners), and keys longer than the cut.
do $$
declare
  v_matters uuid[];
  v_keywords uuid[];
  v_clients uuid[];
begin
  select coalesce(array_agg(x.id), '{}') into v_matters from public.matters x
   where normalize(x.code, NFKC) <> normalize(x.code, NFC) or normalize(x.name, NFKC) <> normalize(x.name, NFC)
      or x.code !~ '[A-Za-z]'
      or exists (select 1 from corvantis_private.match_terms t where t.matter_id = x.id and t.keyword_id is null
                 and length(t.lookup) > 200);
  select coalesce(array_agg(k.id), '{}') into v_keywords from public.matter_keywords k
   where normalize(k.keyword, NFKC) <> normalize(k.keyword, NFC) or length(k.keyword) > 200;
  select coalesce(array_agg(c.id), '{}') into v_clients from public.clients c
   where normalize(c.legal_name, NFKC) <> normalize(c.legal_name, NFC)
      or normalize(c.short_name, NFKC) <> normalize(c.short_name, NFC)
      or exists (select 1 from corvantis_private.match_terms t where t.client_id = c.id and t.kind = 'cliente'
                 and length(t.lookup) > 200);
  delete from corvantis_private.match_terms where matter_id = any (v_matters) and keyword_id is null;
  perform corvantis_private.add_matter_terms(v_matters);
  delete from corvantis_private.match_terms where keyword_id = any (v_keywords);
  perform corvantis_private.add_keyword_terms(v_keywords);
  delete from corvantis_private.match_terms where client_id = any (v_clients) and kind = 'cliente';
  perform corvantis_private.add_client_terms(v_clients);
end
$$;

-- ---------------------------------------------------------------- member rules

-- The key of a phrase: its folded words, one space between them.
create function corvantis_private.rule_key(p_phrase text) returns text
language sql immutable as $$
  select corvantis_private.word_list(corvantis_private.fold_text(p_phrase))
$$;

-- Rules saved under the earlier key: one rule per key, the newest kept.
delete from public.member_rules r
 using public.member_rules newer
 where newer.membership_id = r.membership_id
   and corvantis_private.rule_key(newer.phrase) = corvantis_private.rule_key(r.phrase)
   and (newer.created_at, newer.id) > (r.created_at, r.id);
update public.member_rules set phrase_key = corvantis_private.rule_key(phrase)
 where phrase_key is distinct from corvantis_private.rule_key(phrase);

create or replace function public.save_member_rule(p_phrase text, p_matter_id uuid)
returns public.member_rules
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_m public.firm_memberships := corvantis_private.current_membership();
  v_phrase text := btrim(coalesce(p_phrase, ''));
  v_key text;
  v_rule public.member_rules;
begin
  if char_length(v_phrase) < 3 or char_length(v_phrase) > 200 then
    raise exception 'La frase de la regla debe tener entre 3 y 200 caracteres.';
  end if;
  v_key := corvantis_private.rule_key(v_phrase);
  if v_key = '' then
    raise exception 'La frase de la regla debe contener letras o números.';
  end if;
  perform corvantis_private.require_active_matter(v_m.firm_id, p_matter_id);
  -- One save of a member at a time, so that two new rules cannot both pass the count (a
  -- lock that leaves the membership's references free).
  perform 1 from public.firm_memberships m where m.id = v_m.id for no key update;
  if not exists (select 1 from public.member_rules r where r.membership_id = v_m.id and r.phrase_key = v_key)
     and (select count(*) from public.member_rules r where r.membership_id = v_m.id) >= 500 then
    raise exception 'Ya tienes 500 reglas, el máximo. Borra alguna para guardar otra.';
  end if;
  insert into public.member_rules (membership_id, phrase, matter_id, phrase_key)
  values (v_m.id, v_phrase, p_matter_id, v_key)
  on conflict (membership_id, phrase_key)
  do update set phrase = excluded.phrase, matter_id = excluded.matter_id, created_at = now()
  returning * into v_rule;
  return v_rule;
end
$$;

-- As before, with the pattern and the cheap containment test read from the stored key.
create or replace function corvantis_private.member_rule_match(p_firm_id uuid, p_title text)
returns table (matter_id uuid, confidence numeric, match_reason jsonb)
language sql stable security definer set search_path = public, pg_temp as $$
  with t as (select corvantis_private.fold_text(p_title) as title,
                    corvantis_private.compact(p_title) as compact)
  select r.matter_id, 0.90::numeric,
         jsonb_build_object('via', 'regla', 'regla', r.phrase,
                            'detalle', format('Coincide con tu regla «%s».', r.phrase))
  from public.member_rules r
  join public.firm_memberships m on m.id = r.membership_id
  join public.matters x on x.id = r.matter_id
  cross join t
  where m.user_id = auth.uid() and m.firm_id = p_firm_id and m.status = 'active'
    and x.firm_id = p_firm_id and x.status = 'active'
    and case when strpos(t.compact, replace(r.phrase_key, ' ', '')) > 0
             then t.title ~ ('(^|[^a-z0-9])' || replace(r.phrase_key, ' ', '[^a-z0-9]+') || '($|[^a-z0-9])')
             else false end
  order by length(r.phrase_key) desc, r.created_at desc, r.id
  limit 1
$$;

-- ---------------------------------------------------------------- rights

revoke all on function
  corvantis_private.firm_step_changed(), corvantis_private.matter_step_changed(),
  corvantis_private.number_joiners(), corvantis_private.rule_key(text)
from public, anon, authenticated;
