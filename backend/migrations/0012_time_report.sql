-- Reports: where a period's time went, by member and matter, for the firm's report and for
-- each lawyer's own.
--
-- public.time_report(p_from date, p_to date) returns one row per member and matter with time
-- worked from p_from to p_to (work dates, both included), ordered by member name and matter
-- code:
--   membership_id uuid, member_name text,
--   matter_id uuid, matter_code text, matter_name text,
--   client_id uuid, client_name text (short name, else legal name), currency text (the client's),
--   minutes_draft, minutes_submitted, minutes_returned, minutes_approved, minutes_invoiced integer
--     (worked minutes, duration_minutes, of the entries in each status),
--   billed_minutes integer (what the entries of every status bill; an entry sent before
--     billing steps existed bills its worked minutes if billable, as invoices take it),
--   amount_at_rates numeric (billed hours, 4 decimals, times the current rate: the matter's
--     own rate for the member, else the member's rate in the client's currency, rounded
--     half-up to 2 decimals; null without a rate, and null on rows of firms the caller does
--     not administer: only administrators see rates),
--   oldest_draft_date date (the work date of the member's oldest draft in the period, on
--     every row of that member; null when none).
--
-- Who sees which rows: administrators every member of the firms they administer; the lawyer
-- responsible for a matter the time sent on it by others (never a colleague's draft, as in
-- review); everyone their own time. A period is at most 366 days, so that a report never
-- walks a firm's whole history; it reads entries by member or matter and work date.

-- A member's entries by work date (the day reads and the administrator's report), and a
-- matter's (the responsible's report), each carrying what the report sums: the report reads
-- the index alone wherever the table's pages are all visible. Entries move between pages as
-- they are sent, approved and invoiced, so a month's rows lie scattered over the table.
drop index public.time_entries_day_idx;
create index time_entries_day_idx on public.time_entries (membership_id, work_date)
  include (matter_id, status, duration_minutes, billed_minutes, is_billable);
create index time_entries_matter_day_idx on public.time_entries (matter_id, work_date)
  include (membership_id, status, duration_minutes, billed_minutes, is_billable);
-- The matters a member is responsible for.
create index matters_responsible_idx on public.matters (responsible_membership_id);

create function public.time_report(p_from date, p_to date)
returns table (
  membership_id uuid,
  member_name text,
  matter_id uuid,
  matter_code text,
  matter_name text,
  client_id uuid,
  client_name text,
  currency text,
  minutes_draft integer,
  minutes_submitted integer,
  minutes_returned integer,
  minutes_approved integer,
  minutes_invoiced integer,
  billed_minutes integer,
  amount_at_rates numeric,
  oldest_draft_date date
)
language plpgsql stable security definer set search_path = public, pg_temp as $$
#variable_conflict use_column
declare
  v_uid uuid := corvantis_private.require_user();
  v_own uuid[];
  v_admin_firms uuid[];
  v_whole uuid[];
  v_reviewed uuid[];
begin
  if p_from is null or p_to is null then
    raise exception 'Elige el periodo del informe.';
  end if;
  if p_to < p_from then
    raise exception 'El periodo termina antes de empezar.';
  end if;
  if p_to - p_from >= 366 then
    raise exception 'El periodo no puede pasar de 366 días.';
  end if;

  select coalesce(array_agg(m.id), '{}') into v_own
    from public.firm_memberships m where m.user_id = v_uid and m.status = 'active';
  select coalesce(array_agg(distinct m.firm_id), '{}') into v_admin_firms
    from public.firm_memberships m
    join public.membership_roles r on r.membership_id = m.id and r.role = 'firm_admin'
   where m.id = any (v_own);
  -- Memberships whose every entry the caller sees: their own, and the administered firms'.
  select v_own || coalesce(array_agg(m.id), '{}') into v_whole
    from public.firm_memberships m where m.firm_id = any (v_admin_firms) and not m.id = any (v_own);
  select coalesce(array_agg(x.id), '{}') into v_reviewed
    from public.matters x where x.responsible_membership_id = any (v_own);

  -- Arrays rather than subqueries, so that the plan probes the indexes by member or matter
  -- and work date whatever the size of the history.
  return query
  with e as (
    select t.membership_id, t.matter_id, t.work_date, t.status, t.duration_minutes,
           coalesce(t.billed_minutes, case when t.is_billable then t.duration_minutes else 0 end) as billed
      from public.time_entries t
     where t.membership_id = any (v_whole) and t.work_date between p_from and p_to
    union all
    select t.membership_id, t.matter_id, t.work_date, t.status, t.duration_minutes,
           coalesce(t.billed_minutes, case when t.is_billable then t.duration_minutes else 0 end)
      from public.time_entries t
     where t.matter_id = any (v_reviewed) and t.work_date between p_from and p_to
       and t.status <> 'draft' and not t.membership_id = any (v_whole)
  ), g as (
    select e.membership_id, e.matter_id,
           (sum(e.duration_minutes) filter (where e.status = 'draft'))::integer as draft,
           (sum(e.duration_minutes) filter (where e.status = 'submitted'))::integer as submitted,
           (sum(e.duration_minutes) filter (where e.status = 'returned'))::integer as returned,
           (sum(e.duration_minutes) filter (where e.status = 'approved'))::integer as approved,
           (sum(e.duration_minutes) filter (where e.status = 'invoiced'))::integer as invoiced,
           sum(e.billed)::integer as billed,
           min(e.work_date) filter (where e.status = 'draft') as oldest_draft
      from e
     group by e.membership_id, e.matter_id
  )
  select g.membership_id,
         coalesce(nullif(btrim(p.display_name), ''), p.email, ''),
         g.matter_id, x.code, x.name, c.id,
         coalesce(nullif(btrim(c.short_name), ''), c.legal_name), c.currency,
         coalesce(g.draft, 0), coalesce(g.submitted, 0), coalesce(g.returned, 0),
         coalesce(g.approved, 0), coalesce(g.invoiced, 0), g.billed,
         case when x.firm_id = any (v_admin_firms) then
           round(round(g.billed::numeric / 60, 4) * coalesce(mr.hourly_rate, r.hourly_rate), 2)
         end,
         min(g.oldest_draft) over (partition by g.membership_id)
    from g
    join public.firm_memberships m on m.id = g.membership_id
    join public.member_profiles p on p.id = m.user_id
    join public.matters x on x.id = g.matter_id
    join public.clients c on c.id = x.client_id
    left join public.matter_rates mr on mr.matter_id = g.matter_id and mr.membership_id = g.membership_id
    left join public.member_rates r on r.membership_id = g.membership_id and r.currency = c.currency
   order by 2, g.membership_id, x.code;
end
$$;

revoke all on function public.time_report(date, date) from public, anon, authenticated;
grant execute on function public.time_report(date, date) to authenticated;
