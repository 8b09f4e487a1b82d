-- Every write of the app goes through these procedures. They run as their owner
-- (SECURITY DEFINER, fixed search_path) and check the caller themselves; each refusal
-- raises a Spanish message that the app shows as it stands.

create function corvantis_private.require_user() returns uuid
language plpgsql stable security definer set search_path = public, pg_temp as $$
declare
  v_uid uuid := auth.uid();
begin
  if v_uid is null then
    raise exception 'Inicia sesión para continuar.' using errcode = '42501';
  end if;
  return v_uid;
end
$$;

-- The caller's one active membership; the app works within exactly one firm.
create function corvantis_private.current_membership() returns public.firm_memberships
language plpgsql stable security definer set search_path = public, pg_temp as $$
declare
  v_uid uuid := corvantis_private.require_user();
  v_rows public.firm_memberships[];
begin
  select array_agg(m order by m.created_at) into v_rows
  from public.firm_memberships m
  where m.user_id = v_uid and m.status = 'active';
  if v_rows is null then
    raise exception 'No tienes una membresía activa en ninguna firma.';
  end if;
  if array_length(v_rows, 1) > 1 then
    raise exception 'Tu cuenta tiene más de una membresía activa; pide a tu administrador que deje solo una.';
  end if;
  return v_rows[1];
end
$$;

create function corvantis_private.require_admin() returns public.firm_memberships
language plpgsql stable security definer set search_path = public, pg_temp as $$
declare
  v_m public.firm_memberships := corvantis_private.current_membership();
begin
  if not exists (select 1 from public.membership_roles r
                 where r.membership_id = v_m.id and r.role = 'firm_admin') then
    raise exception 'Solo un administrador de la firma puede hacer este cambio.' using errcode = '42501';
  end if;
  return v_m;
end
$$;

create function corvantis_private.is_own_active_membership(p_membership_id uuid) returns boolean
language sql stable security definer set search_path = public, pg_temp as $$
  select exists (select 1 from public.firm_memberships m
                 where m.id = p_membership_id and m.user_id = auth.uid() and m.status = 'active')
$$;

create function corvantis_private.require_active_matter(p_firm_id uuid, p_matter_id uuid) returns void
language plpgsql stable security definer set search_path = public, pg_temp as $$
begin
  if p_matter_id is null then
    raise exception 'Elige un asunto.';
  end if;
  if not exists (select 1 from public.matters x
                 where x.id = p_matter_id and x.firm_id = p_firm_id and x.status = 'active') then
    raise exception 'El asunto no existe o no está activo en tu firma.';
  end if;
end
$$;

create function corvantis_private.require_minutes(p_minutes integer) returns void
language plpgsql immutable as $$
begin
  if p_minutes is null or p_minutes < 1 or p_minutes > 1440 then
    raise exception 'La duración debe estar entre 1 y 1440 minutos.';
  end if;
end
$$;

create function public.ingest_document_signal_for_membership(
  p_membership_id uuid,
  p_external_id text,
  p_title text,
  p_starts_at timestamptz,
  p_ends_at timestamptz,
  p_work_date date
) returns void
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  perform corvantis_private.require_user();
  if p_membership_id is null or not corvantis_private.is_own_active_membership(p_membership_id) then
    raise exception 'La membresía indicada no es tuya o no está activa.' using errcode = '42501';
  end if;
  if p_external_id is null or length(p_external_id) = 0 or length(p_external_id) > 200 then
    raise exception 'La actividad no tiene un identificador válido.';
  end if;
  if p_starts_at is null or p_ends_at is null or p_work_date is null then
    raise exception 'La actividad debe tener inicio, fin y fecha de trabajo.';
  end if;
  if p_ends_at < p_starts_at then
    raise exception 'La actividad termina antes de empezar.';
  end if;
  if p_ends_at - p_starts_at > interval '24 hours' then
    raise exception 'La actividad no puede durar más de 24 horas.';
  end if;
  -- A repeated upload of the same session is accepted and changes nothing.
  insert into public.signals (membership_id, external_id, title, starts_at, ends_at, work_date)
  values (p_membership_id, p_external_id, left(coalesce(p_title, ''), 500), p_starts_at, p_ends_at, p_work_date)
  on conflict (membership_id, external_id) do nothing;
end
$$;

create function public.confirm_suggestion(
  p_suggestion_id uuid,
  p_matter_id uuid,
  p_minutes integer,
  p_description text,
  p_is_billable boolean
) returns uuid
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_s public.suggestions;
  v_m public.firm_memberships;
  v_sig public.signals;
  v_entry uuid;
begin
  perform corvantis_private.require_user();
  select * into v_s from public.suggestions s where s.id = p_suggestion_id for update;
  if not found or not corvantis_private.is_own_active_membership(v_s.membership_id) then
    raise exception 'La sugerencia no existe o no es tuya.';
  end if;
  if v_s.status <> 'pending' then
    raise exception 'La sugerencia ya no está pendiente.';
  end if;
  select * into v_m from public.firm_memberships m where m.id = v_s.membership_id;
  perform corvantis_private.require_active_matter(v_m.firm_id, p_matter_id);
  perform corvantis_private.require_minutes(p_minutes);
  select * into v_sig from public.signals g where g.id = v_s.signal_id;
  insert into public.time_entries
    (membership_id, matter_id, work_date, duration_minutes, description, is_billable, status,
     started_at, ended_at)
  values
    (v_s.membership_id, p_matter_id, v_s.work_date, p_minutes, p_description,
     coalesce(p_is_billable, true), 'draft', coalesce(v_s.started_at, v_sig.starts_at),
     coalesce(v_s.ended_at, v_sig.ends_at))
  returning id into v_entry;
  update public.suggestions set status = 'confirmed', matter_id = p_matter_id, resolved_at = now()
  where id = v_s.id;
  return v_entry;
end
$$;

create function public.dismiss_suggestion(p_suggestion_id uuid) returns void
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_s public.suggestions;
begin
  perform corvantis_private.require_user();
  select * into v_s from public.suggestions s where s.id = p_suggestion_id for update;
  if not found or not corvantis_private.is_own_active_membership(v_s.membership_id) then
    raise exception 'La sugerencia no existe o no es tuya.';
  end if;
  if v_s.status <> 'pending' then
    raise exception 'La sugerencia ya no está pendiente.';
  end if;
  update public.suggestions set status = 'dismissed', resolved_at = now() where id = v_s.id;
end
$$;

create function public.save_client(
  p_client_id uuid,
  p_legal_name text,
  p_short_name text,
  p_currency text,
  p_external_key text,
  p_domains text[]
) returns uuid
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_m public.firm_memberships := corvantis_private.require_admin();
  v_id uuid;
  v_domain text;
  v_domains text[] := '{}';
  v_owner uuid;
  v_constraint text;
begin
  if p_legal_name is null or length(btrim(p_legal_name)) = 0 then
    raise exception 'Escribe la razón social del cliente.';
  end if;
  if p_currency is null or p_currency !~ '^[A-Z]{3}$' then
    raise exception 'La moneda debe ser un código de tres letras, por ejemplo COP.';
  end if;
  foreach v_domain in array coalesce(p_domains, '{}') loop
    v_domain := lower(btrim(v_domain));
    continue when v_domain = '' or v_domain = any (v_domains);
    if v_domain !~ '^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+$' then
      raise exception 'El dominio «%» no es válido.', v_domain;
    end if;
    v_domains := v_domains || v_domain;
  end loop;

  if p_client_id is null then
    insert into public.clients (firm_id, legal_name, short_name, currency, external_key)
    values (v_m.firm_id, btrim(p_legal_name), btrim(coalesce(p_short_name, '')), p_currency,
            nullif(btrim(coalesce(p_external_key, '')), ''))
    returning id into v_id;
  else
    update public.clients
       set legal_name = btrim(p_legal_name), short_name = btrim(coalesce(p_short_name, '')),
           currency = p_currency, external_key = nullif(btrim(coalesce(p_external_key, '')), '')
     where id = p_client_id and firm_id = v_m.firm_id
     returning id into v_id;
    if v_id is null then
      raise exception 'El cliente no existe en tu firma.';
    end if;
    delete from public.client_domains where client_id = v_id;
  end if;

  foreach v_domain in array v_domains loop
    select d.client_id into v_owner from public.client_domains d
    where d.firm_id = v_m.firm_id and d.domain = v_domain;
    if found then
      raise exception 'El dominio «%» ya pertenece a otro cliente de la firma.', v_domain;
    end if;
    insert into public.client_domains (firm_id, client_id, domain) values (v_m.firm_id, v_id, v_domain);
  end loop;
  return v_id;
exception
  when unique_violation then
    -- Another save may take a domain between the check above and the insert.
    get stacked diagnostics v_constraint = constraint_name;
    if v_constraint = 'client_domains_firm_id_domain_key' then
      raise exception 'El dominio «%» ya pertenece a otro cliente de la firma.', v_domain;
    end if;
    raise exception 'Ya existe un cliente con esa clave externa en la firma.';
end
$$;

create function public.save_matter(
  p_matter_id uuid,
  p_client_id uuid,
  p_code text,
  p_name text,
  p_description text,
  p_practice_area text,
  p_responsible uuid,
  p_keywords text[]
) returns uuid
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_m public.firm_memberships := corvantis_private.require_admin();
  v_id uuid;
  v_kw text;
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
  if exists (select 1 from public.matters x
             where x.firm_id = v_m.firm_id and x.code = btrim(p_code)
               and x.id is distinct from p_matter_id) then
    raise exception 'Ya existe un asunto con el código «%» en la firma.', btrim(p_code);
  end if;
  foreach v_kw in array coalesce(p_keywords, '{}') loop
    v_kw := btrim(v_kw);
    continue when v_kw = '' or lower(v_kw) = any (select lower(k) from unnest(v_keywords) k);
    v_keywords := v_keywords || v_kw;
  end loop;

  if p_matter_id is null then
    insert into public.matters
      (firm_id, client_id, code, name, description, practice_area, responsible_membership_id, status)
    values
      (v_m.firm_id, p_client_id, btrim(p_code), btrim(p_name), btrim(coalesce(p_description, '')),
       btrim(coalesce(p_practice_area, '')), p_responsible, 'active')
    returning id into v_id;
  else
    update public.matters
       set client_id = p_client_id, code = btrim(p_code), name = btrim(p_name),
           description = btrim(coalesce(p_description, '')),
           practice_area = btrim(coalesce(p_practice_area, '')),
           responsible_membership_id = p_responsible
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

create function public.save_time_entry(
  p_entry_id uuid,
  p_matter_id uuid,
  p_work_date date,
  p_duration_minutes integer,
  p_description text,
  p_is_billable boolean,
  p_started_at timestamptz,
  p_ended_at timestamptz
) returns uuid
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_m public.firm_memberships;
  v_e public.time_entries;
  v_id uuid;
begin
  perform corvantis_private.require_user();
  if p_entry_id is null then
    v_m := corvantis_private.current_membership();
  else
    select * into v_e from public.time_entries t where t.id = p_entry_id for update;
    if not found or not corvantis_private.is_own_active_membership(v_e.membership_id) then
      raise exception 'El registro no existe o no es tuyo.';
    end if;
    if v_e.status not in ('draft', 'returned') then
      raise exception 'Solo se pueden cambiar registros en borrador o devueltos.';
    end if;
    select * into v_m from public.firm_memberships m where m.id = v_e.membership_id;
  end if;
  perform corvantis_private.require_active_matter(v_m.firm_id, p_matter_id);
  if p_work_date is null then
    raise exception 'Falta la fecha del registro.';
  end if;
  perform corvantis_private.require_minutes(p_duration_minutes);
  if p_started_at is not null and p_ended_at is not null and p_ended_at < p_started_at then
    raise exception 'El registro termina antes de empezar.';
  end if;

  if p_entry_id is null then
    insert into public.time_entries
      (membership_id, matter_id, work_date, duration_minutes, description, is_billable, status,
       started_at, ended_at)
    values
      (v_m.id, p_matter_id, p_work_date, p_duration_minutes, p_description,
       coalesce(p_is_billable, true), 'draft', p_started_at, p_ended_at)
    returning id into v_id;
  else
    update public.time_entries
       set matter_id = p_matter_id, work_date = p_work_date, duration_minutes = p_duration_minutes,
           description = p_description, is_billable = coalesce(p_is_billable, true),
           started_at = p_started_at, ended_at = p_ended_at, updated_at = now()
     where id = p_entry_id
     returning id into v_id;
  end if;
  return v_id;
end
$$;

create function public.submit_time_entries(p_ids uuid[]) returns integer
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_ids uuid[];
  v_found integer;
  v_count integer;
begin
  perform corvantis_private.require_user();
  select coalesce(array_agg(distinct i), '{}') into v_ids from unnest(coalesce(p_ids, '{}')) i
  where i is not null;
  if cardinality(v_ids) = 0 then
    return 0;
  end if;
  perform 1 from public.time_entries t where t.id = any (v_ids) for update;
  select count(*) into v_found from public.time_entries t
  where t.id = any (v_ids) and corvantis_private.is_own_active_membership(t.membership_id);
  if v_found <> cardinality(v_ids) then
    raise exception 'Algún registro no existe o no es tuyo.';
  end if;
  if exists (select 1 from public.time_entries t
             where t.id = any (v_ids) and t.status not in ('draft', 'returned')) then
    raise exception 'Solo se pueden enviar a revisión registros en borrador o devueltos.';
  end if;
  update public.time_entries
     set status = 'submitted', submitted_at = now(), updated_at = now()
   where id = any (v_ids);
  get diagnostics v_count = row_count;
  return v_count;
end
$$;

-- Every role may execute a new function by default (and hosted projects grant the API
-- roles everything in public): only signed-in users may call the procedures, and the
-- helpers are for the procedures alone. Revoked here, with the functions, so that no
-- later step has to succeed for them to be closed.
revoke all on function
  public.ingest_document_signal_for_membership(uuid, text, text, timestamptz, timestamptz, date),
  public.confirm_suggestion(uuid, uuid, integer, text, boolean),
  public.dismiss_suggestion(uuid),
  public.save_client(uuid, text, text, text, text, text[]),
  public.save_matter(uuid, uuid, text, text, text, text, uuid, text[]),
  public.save_time_entry(uuid, uuid, date, integer, text, boolean, timestamptz, timestamptz),
  public.submit_time_entries(uuid[])
from public, anon, authenticated;
revoke all on function
  corvantis_private.require_user(), corvantis_private.current_membership(),
  corvantis_private.require_admin(), corvantis_private.is_own_active_membership(uuid),
  corvantis_private.require_active_matter(uuid, uuid), corvantis_private.require_minutes(integer)
from public, anon, authenticated;
grant execute on function
  public.ingest_document_signal_for_membership(uuid, text, text, timestamptz, timestamptz, date),
  public.confirm_suggestion(uuid, uuid, integer, text, boolean),
  public.dismiss_suggestion(uuid),
  public.save_client(uuid, text, text, text, text, text[]),
  public.save_matter(uuid, uuid, text, text, text, text, uuid, text[]),
  public.save_time_entry(uuid, uuid, date, integer, text, boolean, timestamptz, timestamptz),
  public.submit_time_entries(uuid[])
to authenticated;
