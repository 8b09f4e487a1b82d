-- Review: the lawyer responsible for a matter, or an administrator of the firm, reviews the
-- time sent on it before it is billed. They approve entries, return them with a reason, or
-- adjust what an entry bills and its narrative. Every action is kept in an append-only
-- record that the entry's author and its reviewers read.
--
-- A reviewer of an entry is an active administrator of the entry's firm, or the active
-- membership named responsible for the entry's matter (for entries of others: a member
-- does not review their own time; an administrator may, as a solo practice must).

alter table public.time_entries
  -- The reason of the last return, shown to the author while the entry is returned.
  add column return_reason text,
  -- Set by a reviewer's adjustment and cleared when the author edits the entry again.
  add column adjusted_at timestamptz,
  add column adjusted_billed_minutes integer
    constraint time_entries_adjusted_billed_minutes_range check (adjusted_billed_minutes between 0 and 1440),
  add column adjustment_reason text;

create table public.time_entry_reviews (
  id uuid primary key default gen_random_uuid(),
  time_entry_id uuid not null references public.time_entries (id) on delete cascade,
  reviewer_membership_id uuid not null references public.firm_memberships (id),
  action text not null check (action in ('approved', 'returned', 'adjusted')),
  reason text,
  billed_minutes_before integer not null,
  billed_minutes_after integer not null,
  -- Only when the action changed the narrative.
  description_before text,
  description_after text,
  created_at timestamptz not null default now()
);
create index time_entry_reviews_entry_idx on public.time_entry_reviews (time_entry_id, created_at);
create index time_entry_reviews_reviewer_idx on public.time_entry_reviews (reviewer_membership_id);

-- The reviewer's reads: the entries sent for review by date, and a matter's entries.
create index time_entries_submitted_idx on public.time_entries (work_date) where status = 'submitted';
create index time_entries_matter_idx on public.time_entries (matter_id, status);

-- ---------------------------------------------------------------- who reviews

-- Every membership of the firms where the caller is an active administrator.
create function corvantis_private.admin_reviewed_membership_ids() returns setof uuid
language sql stable security definer set search_path = public, pg_temp as $$
  select m.id from public.firm_memberships m
  where m.firm_id in (
    select a.firm_id from public.firm_memberships a
    join public.membership_roles r on r.membership_id = a.id and r.role = 'firm_admin'
    where a.user_id = auth.uid() and a.status = 'active')
$$;

-- The matters whose responsible is one of the caller's active memberships.
create function corvantis_private.responsible_matter_ids() returns setof uuid
language sql stable security definer set search_path = public, pg_temp as $$
  select x.id from public.matters x
  join public.firm_memberships a on a.id = x.responsible_membership_id
  where a.user_id = auth.uid() and a.status = 'active'
$$;

-- The caller's membership that reviews the entry (an administrator's first), or null. The
-- author's membership and the matter may be inactive or closed: that blocks no review.
create function corvantis_private.reviewing_membership(p_membership_id uuid, p_matter_id uuid) returns uuid
language sql stable security definer set search_path = public, pg_temp as $$
  select a.id
  from public.firm_memberships author
  join public.matters x on x.id = p_matter_id and x.firm_id = author.firm_id
  join public.firm_memberships a on a.firm_id = author.firm_id
  where author.id = p_membership_id and a.user_id = auth.uid() and a.status = 'active'
    and (exists (select 1 from public.membership_roles r where r.membership_id = a.id and r.role = 'firm_admin')
         or (x.responsible_membership_id = a.id and a.id <> p_membership_id))
  order by exists (select 1 from public.membership_roles r where r.membership_id = a.id and r.role = 'firm_admin') desc
  limit 1
$$;

-- Reviewers read what they review once it has been sent: never a colleague's draft.
create policy time_entries_review_read on public.time_entries for select to authenticated
  using (status <> 'draft' and (
    membership_id in (select corvantis_private.admin_reviewed_membership_ids())
    or matter_id in (select corvantis_private.responsible_matter_ids())));

-- The author and the reviewers read an entry's review records: whoever reads the entry.
alter table public.time_entry_reviews enable row level security;
create policy time_entry_reviews_read on public.time_entry_reviews for select to authenticated
  using (exists (select 1 from public.time_entries t where t.id = time_entry_id));
revoke all on table public.time_entry_reviews from public, anon, authenticated;
grant select on table public.time_entry_reviews to authenticated;

-- Who adjusted an entry, as the embedded resource "adjusted_by" of a time entry: the
-- profile of the reviewer of its newest adjustment, while the adjustment stands.
create function public.adjusted_by(public.time_entries) returns setof public.member_profiles
language sql stable rows 1 as $$
  select p.* from public.time_entry_reviews r
  join public.firm_memberships m on m.id = r.reviewer_membership_id
  join public.member_profiles p on p.id = m.user_id
  where $1.adjusted_at is not null and r.time_entry_id = $1.id and r.action = 'adjusted'
  order by r.created_at desc, r.id desc
  limit 1
$$;

-- ---------------------------------------------------------------- the adjusted figure

-- A reviewer's billed figure stands over the figure the billing step gives (the step's
-- trigger, time_entries_billed_minutes, and a firm's or matter's new step), until the author
-- edits the entry again: that ends the adjustment and the entry bills by its step.
-- Triggers of one event fire in name order: this one is named to run after the step's.
create function corvantis_private.keep_review_adjustment() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  if new.adjusted_at is null then
    return new;
  end if;
  -- Only the author changes an entry in draft or returned without sending it (the reviews
  -- act on submitted entries); a step's new figure touches billed_minutes alone.
  if old.status in ('draft', 'returned') and new.status = old.status
     and (new.updated_at is distinct from old.updated_at
          or (new.matter_id, new.work_date, new.duration_minutes, new.description, new.is_billable,
              new.started_at, new.ended_at)
             is distinct from
             (old.matter_id, old.work_date, old.duration_minutes, old.description, old.is_billable,
              old.started_at, old.ended_at)) then
    new.adjusted_at := null;
    new.adjusted_billed_minutes := null;
    new.adjustment_reason := null;
    new.billed_minutes := corvantis_private.billed_minutes(
      new.duration_minutes, new.is_billable, corvantis_private.matter_increment(new.matter_id));
    return new;
  end if;
  if new.adjusted_billed_minutes is not null then
    new.billed_minutes := new.adjusted_billed_minutes;
  end if;
  return new;
end
$$;

create trigger time_entries_zz_review_adjustment
  before update on public.time_entries
  for each row execute function corvantis_private.keep_review_adjustment();

-- ---------------------------------------------------------------- procedures

create function corvantis_private.review_ids(p_ids uuid[]) returns uuid[]
language sql immutable as $$
  select coalesce(array_agg(distinct i), '{}') from unnest(coalesce(p_ids, '{}')) i where i is not null
$$;

-- Locks the entries and checks that the caller reviews every one and that each is submitted.
create function corvantis_private.require_reviewable(p_ids uuid[]) returns void
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  perform 1 from public.time_entries t where t.id = any (p_ids) order by t.id for update;
  if (select count(*) from public.time_entries t
      where t.id = any (p_ids)
        and corvantis_private.reviewing_membership(t.membership_id, t.matter_id) is not null)
     <> cardinality(p_ids) then
    raise exception 'Solo quien revisa el asunto puede aprobar o devolver sus registros.';
  end if;
  if exists (select 1 from public.time_entries t where t.id = any (p_ids) and t.status <> 'submitted') then
    raise exception 'Solo se pueden aprobar o devolver registros enviados a revisión.';
  end if;
end
$$;

create function corvantis_private.review_reason(p_reason text, p_message text) returns text
language plpgsql immutable as $$
declare
  v_reason text := btrim(coalesce(p_reason, ''));
begin
  if char_length(v_reason) < 1 or char_length(v_reason) > 500 then
    raise exception '%', p_message;
  end if;
  return v_reason;
end
$$;

create function public.approve_time_entries(p_ids uuid[]) returns integer
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_ids uuid[] := corvantis_private.review_ids(p_ids);
  v_count integer;
begin
  perform corvantis_private.require_user();
  if cardinality(v_ids) = 0 then
    return 0;
  end if;
  perform corvantis_private.require_reviewable(v_ids);
  insert into public.time_entry_reviews
    (time_entry_id, reviewer_membership_id, action, billed_minutes_before, billed_minutes_after)
  select t.id, corvantis_private.reviewing_membership(t.membership_id, t.matter_id), 'approved',
         t.billed_minutes, t.billed_minutes
  from public.time_entries t where t.id = any (v_ids);
  update public.time_entries set status = 'approved', updated_at = now() where id = any (v_ids);
  get diagnostics v_count = row_count;
  return v_count;
end
$$;

create function public.return_time_entries(p_ids uuid[], p_reason text) returns integer
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_ids uuid[] := corvantis_private.review_ids(p_ids);
  v_reason text;
  v_count integer;
begin
  perform corvantis_private.require_user();
  v_reason := corvantis_private.review_reason(
    p_reason, 'Escribe el motivo de la devolución (hasta 500 caracteres).');
  if cardinality(v_ids) = 0 then
    return 0;
  end if;
  perform corvantis_private.require_reviewable(v_ids);
  insert into public.time_entry_reviews
    (time_entry_id, reviewer_membership_id, action, reason, billed_minutes_before, billed_minutes_after)
  select t.id, corvantis_private.reviewing_membership(t.membership_id, t.matter_id), 'returned',
         v_reason, t.billed_minutes, t.billed_minutes
  from public.time_entries t where t.id = any (v_ids);
  update public.time_entries
     set status = 'returned', return_reason = v_reason, updated_at = now()
   where id = any (v_ids);
  get diagnostics v_count = row_count;
  return v_count;
end
$$;

-- Changes what a submitted entry bills (null: as it is) and/or its narrative (null: as it
-- is); returns the minutes it bills afterwards.
create function public.adjust_time_entry(
  p_entry_id uuid,
  p_billed_minutes integer,
  p_description text,
  p_reason text
) returns integer
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_e public.time_entries;
  v_reviewer uuid;
  v_reason text;
  v_description text;
  v_after public.time_entries;
begin
  perform corvantis_private.require_user();
  select * into v_e from public.time_entries t where t.id = p_entry_id for update;
  if found then
    v_reviewer := corvantis_private.reviewing_membership(v_e.membership_id, v_e.matter_id);
  end if;
  if v_reviewer is null then
    raise exception 'Solo quien revisa el asunto puede ajustar sus registros.';
  end if;
  if v_e.status <> 'submitted' then
    raise exception 'Solo se pueden ajustar registros enviados a revisión.';
  end if;
  if p_billed_minutes is not null and (p_billed_minutes < 0 or p_billed_minutes > 1440) then
    raise exception 'La duración a facturar debe estar entre 0 y 1440 minutos.';
  end if;
  v_reason := corvantis_private.review_reason(p_reason, 'Escribe el motivo del ajuste (hasta 500 caracteres).');
  v_description := case when p_description is null then v_e.description else btrim(p_description) end;
  if (p_billed_minutes is null or p_billed_minutes = v_e.billed_minutes)
     and v_description is not distinct from v_e.description then
    raise exception 'El ajuste no cambia la duración a facturar ni la descripción.';
  end if;

  update public.time_entries
     set adjusted_at = now(),
         adjusted_billed_minutes = coalesce(p_billed_minutes, adjusted_billed_minutes),
         adjustment_reason = v_reason,
         description = v_description
   where id = v_e.id
   returning * into v_after;
  insert into public.time_entry_reviews
    (time_entry_id, reviewer_membership_id, action, reason, billed_minutes_before, billed_minutes_after,
     description_before, description_after)
  values
    (v_e.id, v_reviewer, 'adjusted', v_reason, v_e.billed_minutes, v_after.billed_minutes,
     case when v_description is distinct from v_e.description then v_e.description end,
     case when v_description is distinct from v_e.description then v_description end);
  return v_after.billed_minutes;
end
$$;

-- Only signed-in users call the procedures; the row rules' helpers run as the caller.
revoke all on function
  public.approve_time_entries(uuid[]),
  public.return_time_entries(uuid[], text),
  public.adjust_time_entry(uuid, integer, text, text),
  public.adjusted_by(public.time_entries)
from public, anon, authenticated;
revoke all on function
  corvantis_private.admin_reviewed_membership_ids(),
  corvantis_private.responsible_matter_ids(),
  corvantis_private.reviewing_membership(uuid, uuid),
  corvantis_private.keep_review_adjustment(),
  corvantis_private.review_ids(uuid[]),
  corvantis_private.require_reviewable(uuid[]),
  corvantis_private.review_reason(text, text)
from public, anon, authenticated;
grant execute on function
  public.approve_time_entries(uuid[]),
  public.return_time_entries(uuid[], text),
  public.adjust_time_entry(uuid, integer, text, text),
  public.adjusted_by(public.time_entries),
  corvantis_private.admin_reviewed_membership_ids(),
  corvantis_private.responsible_matter_ids()
to authenticated;
